// Fixed numbers of the scan progress dialog: its templates, controls, menu bars, timer,
// texts and buffer sizes.
#pragma once
#include <stdint.h>

#include "qnzplat/types.h"

namespace scanprogress {

// Templates: square, portrait, landscape.
constexpr int kTemplateSquare = 170;
constexpr int kTemplatePortrait = 105;
constexpr int kTemplateLandscape = 147;

// Controls.
constexpr int kIdTitleLabel = 1060;  // its font, made bold, goes to the results button
constexpr int kIdResultHint = 1061;
constexpr int kIdResultTitle = 1072;
constexpr int kIdResultNote = 1073;
constexpr int kIdInfo = 1063;
constexpr int kIdShowResults = 1065;
constexpr int kIdList = 1066;
constexpr int kIdAction = 1067;
constexpr int kIdStart = 1068;
constexpr int kIdCancel = 1069;
constexpr int kIdStatus = 1074;
constexpr int kIdTarget = 1087;
constexpr int kIdActionLabel = 1213;
constexpr int kIdActionNote = 1214;
constexpr int kIdTargetLabel = 1215;
constexpr int kIdReadyNote = 1216;
constexpr int kIdProgressLabel = 1217;
constexpr int kIdProgressBar = 1218;

// Menu bars: the empty one, ready/finished, starting/scanning, the list's action bar.
constexpr int kBarEmpty = 0;
constexpr int kBarReady = 174;
constexpr int kBarRunning = 175;
constexpr int kBarList = 183;

// The progress timer.
constexpr UINT_PTR kTimerId = 100;
constexpr UINT kTimerPeriodMs = 200;
// Two polls with the same file count refresh the text at most once in this time.
constexpr uint32_t kSameCountRefreshMs = 1000;

// States of the dialog.
enum State : int { kReady = 0, kStarting = 1, kScanning = 2, kCancelling = 3, kFinished = 4 };

// Texts.
constexpr int kTextFilesLabel = 14;
constexpr int kTextRowsLabel = 15;
constexpr int kTextPathLabel = 16;
constexpr int kTextTimeLabel = 17;
constexpr int kTextNoThreats = 120;
constexpr int kTextAllHandled = 121;
constexpr int kTextThreatsWait = 122;
constexpr int kTextReady = 130;
constexpr int kTextStarting = 131;
constexpr int kTextScanning = 132;
constexpr int kTextStopping = 133;
constexpr int kTextCancelled = 134;
constexpr int kTextComplete = 135;
constexpr int kTextStartFailed = 136;
constexpr int kTextStopFailed = 137;
constexpr int kTextEndCodeBase = 400;  // 400 + end code: the final text of a failed scan
constexpr int kTextCancelQuestion = 558;

// Buffers, in UTF-16 units.
constexpr size_t kElapsedUnits = 64;
constexpr size_t kPatternUnits = 517;
constexpr size_t kPathUnits = 260;
constexpr size_t kLabelUnits = 128;

// Actions of the combo box that the scan does not take as they are: "ask me later" (no
// automatic action) runs as report-only.
constexpr int kActionAskLater = 0;
constexpr int kActionReportOnly = 1;

// Caption of the cancel question.
inline constexpr char16_t kCaption[] = u"Quendra";

// The scan volume written when a start fails: device memory and storage cards.
constexpr int kVolumeAfterFailedStart = 2;

}  // namespace scanprogress
