// The launch paths of the product key and the start-up shortcut.
#pragma once
#include "qnzplat/types.h"

#include "launcher_limits.h"

struct LaunchPaths {
  bool doUpdate;
  WCHAR installDir[kLaunchPathUnits];  // with its trailing backslash
  WCHAR updater[kLaunchPathUnits];
  WCHAR kvorn[kLaunchPathUnits];
  WCHAR server[kLaunchPathUnits];
  WCHAR launcher[kLaunchPathUnits];
};

// Reads DoUpdate (missing: written as 0), InstallDir (default, a trailing backslash added)
// and the three program paths (each missing one built from the install folder and written
// back). 0, or -1 when a path does not fit kLaunchPathUnits.
int ReadLaunchPaths(LaunchPaths* paths);
// Makes the start-up shortcut point at the launcher. It is rewritten only when missing or
// different, through a new file put in its place in one step, so a failed write leaves the
// old one. 0 or -1.
int UpdateStartupShortcut(const WCHAR* launcherPath);
// The file name part of a stored path: after the last backslash, else after the last
// slash, else the whole text.
const WCHAR* PathFileName(const WCHAR* path);
