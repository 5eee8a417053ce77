// Fixed values of the quarantine service object.
#pragma once
#include <stdint.h>

// Listener slots of one quarantine object.
constexpr int kQuarantineListenerSlots = 5;
// Size limit used when the setting cannot be read or is negative.
constexpr int64_t kQuarantineFallbackLimitBytes = 524288;
// Removal attempts of one purge: every listed item is tried at most once, so a store of
// at most this many items is always purged to the end.
constexpr int kQuarantinePurgeMaxSteps = 0x20000;
// Items one purge may find undeletable and pass over.
constexpr int kQuarantinePurgeMaxSkipped = 256;
// Private message of the purge window: a purge is due.
constexpr unsigned kQuarantinePurgeMessage = 0x0400 + 0x133;
