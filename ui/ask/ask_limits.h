// Fixed numbers of the ask dialog: templates, controls, menu bars, texts and actions.
#pragma once
#include <stddef.h>

namespace askdlg {

constexpr int kTemplateSquare = 166;
constexpr int kTemplatePortrait = 143;
constexpr int kTemplateLandscape = 151;

// Controls.
constexpr int kIdClean = 1225;
constexpr int kIdQuarantine = 1226;
constexpr int kIdDelete = 1227;
constexpr int kIdIgnore = 1231;
constexpr int kIdStatus = 1228;
constexpr int kIdPrompt = 1229;
constexpr int kIdNote = 1230;

// Menu bars: the normal one (its command 1 is OK) and the one left when no action is.
constexpr int kBarNormal = 187;
constexpr int kBarExhausted = 188;
constexpr int kOkCommand = 1;

// Actions (the automatic-action codes of the settings).
constexpr int kChoiceIgnore = 0;
constexpr int kChoiceDelete = 2;
constexpr int kChoiceQuarantine = 3;
constexpr int kChoiceClean = 4;

// Texts.
constexpr int kTextClean = 1;
constexpr int kTextCleaned = 27;
constexpr int kTextDeleted = 28;
constexpr int kTextDelete = 29;
constexpr int kTextNoActionLeft = 58;
constexpr int kTextActionFinished = 59;
constexpr int kTextQuarantined = 77;
constexpr int kTextQuarantine = 78;
constexpr int kTextMessagePrompt = 90;
constexpr int kTextMessagePartPrompt = 91;
constexpr int kTextFilePrompt = 92;
constexpr int kTextActionOn = 96;
constexpr int kTextActionFailed = 97;
constexpr int kTextFileGone = 138;
constexpr int kTextCouldNot = 139;
constexpr int kTextTrying = 140;
constexpr int kTextItemWas = 141;
constexpr int kTextTooLarge = 144;
constexpr int kTextStays = 145;

// The product name put into the prompts.
inline constexpr char16_t kProductName[] = u"Quendra";

constexpr size_t kTextUnits = 1024;

}  // namespace askdlg
