// One run of the launcher.
#pragma once

// Single instance, reboot flag, pending file operations with on-access suspended, then the
// supervision of the resident programs. Answers the program's exit code (0).
int LauncherRun();
