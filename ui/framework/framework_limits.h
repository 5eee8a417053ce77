// Limits and fixed values of the dialog framework.
#pragma once

// Bound of the item walk in MenuGetItemCount (the shell holds far fewer per menu).
constexpr int kFrameworkMaxMenuItems = 4096;
// The first command of a menu bar that the older shell shows without a leading separator.
constexpr int kFrameworkOldShellFirstCommand = 40080;
// The shell major version from which menu bars need no adjustment.
constexpr unsigned kFrameworkOldShellMajor = 4;
