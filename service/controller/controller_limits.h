// Limits and defaults of the engine controller.
#pragma once

// Folder depth of a scan when the user settings hold no iOdsFilterLimit.
constexpr int kDefaultFilterLimit = 260;
// The device-scan-ended event follows the engine walk by so much.
constexpr unsigned kDeviceScanEndDelayMs = 200;
// A requester waiting for the worker to pick work up looks at the stop state so often.
constexpr unsigned kRequestWaitSliceMs = 100;
// At shutdown the worker has so long to end after its work was cancelled; a worker still
// running then keeps the controller (the process is ending, and nothing it uses is freed).
constexpr unsigned kWorkerStopWaitMs = 30000;
constexpr int kVersionTextUnits = 20;
