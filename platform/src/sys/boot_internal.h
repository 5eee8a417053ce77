// Inside the platform: a program of the attached device asks for a reboot.
#pragma once

// Leaves the reboot request for the device's boot watcher.
void PlatNoteRebootRequest();
