// Limits of the user-interface harness.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Answers waiting in the queue of a process.
constexpr size_t kUiMaxAnswers = 64;
// Lines kept in the log; older ones are dropped (the dump says how many).
constexpr size_t kUiMaxLogLines = 2048;
// Longest text of one answer (a path), units.
constexpr size_t kUiMaxAnswerUnits = 520;
// How long a modal loop sleeps at most between looks at its queue and answers.
constexpr uint32_t kUiModalStepMs = 50;
// Longest text quoted into the dump from one field, units.
constexpr size_t kUiMaxQuotedUnits = 1024;
// Automation socket: longest request line, longest reply, and how long a request may take.
constexpr size_t kUiMaxRequestBytes = 4096;
constexpr size_t kUiMaxReplyBytes = 4 * 1024 * 1024;
constexpr int kUiRequestTimeoutMs = 5000;
// Requests the socket serves at once.
constexpr int kUiMaxRequestThreads = 8;
// How long a program's exit waits for the requests it is serving; a request still waiting
// then for a window thread that no longer serves is left to the end of the process.
constexpr int kUiExitWaitMs = 2000;
