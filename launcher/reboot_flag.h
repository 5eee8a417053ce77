// The reboot requests left by the installation and the removal (RebootFlag).
#pragma once

enum RebootAnswer { kRebootContinue = 0, kRebootStop = 1 };

// Handles RebootFlag: asks, rewrites the flag, runs the removal document, flushes the key and
// reboots when asked. Answers whether the launcher goes on.
RebootAnswer HandleRebootFlag();
