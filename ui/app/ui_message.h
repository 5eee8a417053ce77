// The window messages the user interface's windows send each other (the platform's own
// control and shell messages are not here).
#pragma once
#include "core/service_names.h"
#include "qnzplat/window.h"

enum UiMessage : UINT {
  // Quarantine page, posted by its quarantine listener: an item was added. The number is
  // also the dialog manager's DM_SETDEFID: the page ignores one carrying an unknown item.
  kUiQuarantineItemAdded = WM_USER + 1,
  // Quarantine page, posted by its quarantine listener: an item changed.
  kUiQuarantineItemChanged = WM_USER + 3,
  // Main window, sent by a second instance (and command 2007): reload the home page and
  // come forward.
  kUiShowHomePage = WM_USER + 5,
  // The ask dialog's owner (the detection notifier), sent when no item is left.
  kUiAskFinished = WM_USER + 6,
  // Quarantine page, posted by the quarantine alerts: reread the quarantine.
  kUiQuarantineReread = WM_USER + 13,
  // Scan progress dialog, sent by its own start command: start the device scan.
  kUiStartDeviceScan = WM_USER + 100,
  // Main window, from the taskbar icon: a tap or double tap.
  kUiTrayNotify = WM_APP + 1,
};

static_assert(kUiShowHomePage == kMsgActivateMainWindow, "the second instance and the main window agree");
