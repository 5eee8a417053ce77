// Ids, sizes and fixed values of the detection notifier and its bubble.
#pragma once

// The label whose font the action controls take in bold.
constexpr int kNotifierCtlTitle = 1072;
constexpr int kNotifierBoldWeight = 700;

// Links of the bubble texts ("cmd:N").
constexpr int kBubbleCmdShowList = 10;
constexpr int kBubbleCmdNext = 4;

// The bubble.
constexpr unsigned kBubbleFirstId = 200;
constexpr unsigned kBubbleDurationSec = 30;
constexpr int kBubbleIconId = 103;
constexpr int kBubbleTextUnits = 1024;
// Display texts with their terminator: the detection name and the object (path or message).
constexpr int kBubbleNameUnits = 20;
constexpr int kBubbleObjectUnits = 50;
// ShortenText's mode that keeps the start of the text.
constexpr int kShortenHead = 1;

// SetWindowPos flags of ShowDialog: no size, no move, show.
constexpr unsigned kNotifierShowFlags = 0x43;
