// Verbs of the device tool. Each returns the tool's exit code.
#pragma once

// Device, registry, settings and processes.
int VerbCreate(int argc, char** argv);
int VerbRun(int argc, char** argv);
int VerbReg(int argc, char** argv);
int VerbSet(int argc, char** argv);
int VerbPs(int argc, char** argv);
int VerbWindows(int argc, char** argv);
int VerbStop(int argc, char** argv);
// Device host, file operations and storage cards.
int VerbStart(int argc, char** argv);
int VerbStatus(int argc, char** argv);
int VerbFs(int argc, char** argv);
int VerbCard(int argc, char** argv);
// An engine update against a local folder served over HTTP.
int VerbUpdate(int argc, char** argv);
// The user interface: the screen's text, answers to modals, taps and keys.
int VerbScreen(int argc, char** argv);
int VerbAnswer(int argc, char** argv);
int VerbTap(int argc, char** argv);
int VerbKey(int argc, char** argv);
// Starting a device from its Startup folder (again after a reboot request), and halting it.
int VerbBoot(int argc, char** argv);
int VerbHalt(int argc, char** argv);
// The notification bubbles active on the device.
int VerbBubbles(int argc, char** argv);
// The message store: a delivered arrival, and a listing of every store.
int VerbDeliver(int argc, char** argv);
int VerbMessages(int argc, char** argv);
