// What the detection lists take from the application module: the resource library's texts,
// help, and the hub's scan manager and history log. Tests put service objects of their own
// in place of the hub's (the user interface itself never does).
#pragma once
#include "core/av_server.h"
#include "history/history_log.h"
#include "qnzplat/types.h"
#include "scan/scan_manager.h"

// The text in place; an empty text for a missing id, never null.
const WCHAR* ListText(UINT id);
// A handle to the hub's scan manager (object() null without a hub).
void ListTakeScanManager(ComponentRef<ScanManager>* out);
void ListTakeHistoryLog(ComponentRef<HistoryLog>* out);
bool ListShowHelp();
// Tests: these objects instead of the hub's; null for both goes back to the hub.
void ListSetServiceObjects(ScanManager* scans, HistoryLog* history);
