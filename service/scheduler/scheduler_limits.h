// Fixed values of the scheduler: its window, timer and prompt message, and the values the
// jobs use when a setting cannot be read.
#pragma once
#include <stdint.h>

#include "qnzplat/platform.h"

constexpr const WCHAR* kSchedulerClassName = u"6B3B6B18-DE17-40cd-A17E-03037F2490BE";
// The answer of a prompt: wParam the prompt kind, lParam the message box result.
constexpr unsigned kSchedulerPromptMessage = 0x0400 + 25;
constexpr unsigned kFileChangeInfoMessage = 0x8101;
constexpr uintptr_t kSchedulerTimerId = 20;

enum SchedulerPromptKind { kPromptScan = 0, kPromptUpdate = 1 };

constexpr int kDefaultTickMs = 10000;
constexpr int kDefaultScanInterval = 10080;
constexpr int kDefaultScanRetry = 360;
constexpr int kDefaultUpdateInterval = 10080;
constexpr int kDefaultUpdateRetry = 2880;
constexpr int kDefaultPolicyInterval = 1440;
constexpr int kDefaultWakeupDelay = 1;
constexpr int kDefaultScanAutoAction = 4;
constexpr int kMaxScanAutoAction = 5;
// The probe of the network tracker runs this long before an update is due.
constexpr int kDefaultIpUpDelay = 1;

constexpr int64_t kMsPerMinute = 60 * 1000;
// A recorded time must lie this far in the past to serve as the base of a schedule.
constexpr int64_t kScheduleBasePastMs = 1000;
// Prompt texts: caption and text blocks of the prompt thread.
constexpr int kPromptTextUnits = 80;

// Answers of the scheduler's operations.
enum SchedulerAnswer { kSchedOk = 0, kSchedInvalid = 3, kSchedNoMemory = 5, kSchedNoWindow = 6, kSchedSaveFailed = 10 };
