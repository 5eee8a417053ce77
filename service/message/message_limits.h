// Sizes, bounds and text ids of message scanning.
#pragma once
#include <stdint.h>

#include "scan/scan_limits.h"

// Texts: a part or subject text with its terminator.
constexpr int kMessageTextUnits = 260;
constexpr int kMessageClassUnits = 260;
constexpr int kMessageDetectionNameUnits = 128;
// Shortened forms used in the part texts and events.
constexpr int kMessageSubjectCut = 30;
constexpr int kMessageSenderCut = 29;
constexpr int kMessageAttachNameCut = 100;
// The replacement of a deleted body, at most, terminator included.
constexpr int kMessageReplacementUnits = 1024;
// Largest body or attachment read into memory for scanning, in bytes (the largest message
// file the device delivers); larger parts are reported as not scannable.
constexpr uint64_t kMessagePartMaxBytes = 16ull * 1024 * 1024;

// How long Start waits for the worker to log on and open its engine session, in ms.
constexpr uint32_t kMessageScannerStartWaitMs = 5000;

// Texts of the resource library.
constexpr int kTextReplacedBody = 499;
constexpr int kTextAttachmentPart = 600;
constexpr int kTextMessagePart = 601;

// Message kinds by class.
constexpr int kMessageKindOther = 0;
constexpr int kMessageKindMail = 1;
constexpr int kMessageKindSms = 2;

// Part kinds.
constexpr int kPartBody = 0;
constexpr int kPartAttachment = 1;

// Scopes of ScanMessage.
constexpr int kScopeBody = 0;
constexpr int kScopeAttachments = 1;
constexpr int kScopeAll = 2;
constexpr int kScopeNothing = 3;
