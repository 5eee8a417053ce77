// Draining the filter's event ring: each refused file becomes a history entry and a rescan
// with the user's automatic action, each filter fault a history entry, and lost records one
// entry with their count.
#pragma once
#include "include/oqnzfsd.h"

class AVFileScan;
class ScanManager;
class HistoryLog;

// Reads records until the ring is empty (bounded). Null history writes nothing; null scans
// or rescan starts nothing.
void DrainOnAccessRing(FSHookEventServer* server, AVFileScan* rescan, ScanManager* scans, HistoryLog* history,
                       int autoAction);
