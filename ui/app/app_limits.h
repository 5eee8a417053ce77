// Sizes and fixed values of the application module.
#pragma once

// Listener slots of the user interface's scan-event fan-out.
constexpr int kScanEventSlots = 4;
// Characters of the help file path.
constexpr int kHelpPathChars = 260;
// Resource libraries a language change retires: they stay loaded until the user interface
// ends, so texts taken from them in place never dangle. A language change back to a library
// already retired keeps no second reference.
constexpr int kRetiredLibrarySlots = 16;
