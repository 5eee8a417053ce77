// Limits of the resource library format: every count and size a file gives is checked
// against these before it is used.
#pragma once
#include <stdint.h>

constexpr uint32_t kResMaxFileBytes = 8u << 20;
constexpr uint32_t kResMaxEntries = 4096;
constexpr uint32_t kResMaxStringUnits = 4096;     // one text, terminator not counted
constexpr uint32_t kResMaxNameUnits = 64;         // an entry's name ("main.htm")
constexpr uint32_t kResMaxDialogControls = 256;
constexpr uint32_t kResMaxMenuItems = 512;        // all levels of one menu together
constexpr uint32_t kResMaxMenuDepth = 4;          // popups inside popups
constexpr uint32_t kResMaxMenuBarButtons = 32;
constexpr uint32_t kResMaxIconSide = 64;          // pixels
constexpr uint32_t kResMaxHtmlBytes = 1u << 20;
constexpr uint32_t kResMaxVersionValues = 64;
// Resource libraries loaded at once by one process.
constexpr uint32_t kResMaxModules = 32;
