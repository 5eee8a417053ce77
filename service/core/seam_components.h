// The components that later work fills in, as far as the hub and the main loop need them
// now: each does nothing but succeed and record what reached it.
#pragma once
#include "core/av_client.h"
#include "core/service_limits.h"
#include "history/history_log.h"
#include "scan/message_scanner.h"

// The scheduler with its jobs lives in scheduler/; its hub adapter is core/scheduler_hub.cpp.
#include "scheduler/av_scheduler.h"
