// Sizes, control ids and text ids of the detection list dialogs.
#pragma once

// Controls and menus every list dialog's template and menu resources hold.
constexpr int kListCtlList = 1066;
constexpr int kListCtlStatus = 1074;
constexpr int kListCtlInfo = 1063;
constexpr int kListMenuBar = 183;
constexpr int kListMenuButton = 1248;
constexpr int kListCmdClean = 1070;
constexpr int kListCmdDelete = 1071;
constexpr int kListCmdQuarantine = 1075;

// Action codes as the ScanAutoAction setting has them.
constexpr int kListActionDelete = 2;
constexpr int kListActionQuarantine = 3;
constexpr int kListActionClean = 4;

// Buffers (UTF-16 units with the terminator).
constexpr int kListTextUnits = 1024;
constexpr int kListStatusMaxChars = 256;

// The list columns: header text ids and widths, by column number.
constexpr int kListColumns = 4;

// The list control's hold query (answered 1: the list takes no context menu).
constexpr int kListHoldQuery = -50;
