// Limits of the shell: menus, menu bars, taskbar icons.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Menus of a process, items of one menu, and how deep submenus nest.
constexpr size_t kShellMaxMenus = 4096;
constexpr size_t kShellMaxMenuItems = 256;
constexpr int kShellMaxMenuDepth = 8;
// Units of one menu item or button text.
constexpr size_t kShellMaxItemUnits = 256;
// Menu handle values: base + 4 x n, apart from window handles and never 0.
constexpr uint32_t kShellMenuHandleBase = 0x00C00000;
// Buttons of one menu bar.
constexpr size_t kShellMaxBarButtons = 32;
// Taskbar icons of a process.
constexpr size_t kShellMaxTrayIcons = 16;
// Fixed text metric of the headless screen: pixels per character.
constexpr int kShellCharWidth = 6;
