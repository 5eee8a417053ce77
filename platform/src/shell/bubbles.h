// The stored form of the device's bubble list: one text line per active bubble, parsed with
// every field bounded (the list file lives in the device folder, so it is outside input).
#pragma once
#include <string>
#include <vector>

#include "qnzplat/bubbles.h"

// Largest list file read; far above PLAT_BUBBLES_MAX full records.
constexpr size_t kBubbleListMaxBytes = 2u * 1024u * 1024u;

// '%', TAB, CR, LF and other control bytes as %XX, so a field never holds a separator.
std::string BubbleEscape(const std::string& s);
// The list as text (the format of docs/formats.md, "Bubble list").
std::string BubbleFormatList(const std::vector<PLAT_BUBBLE_INFO>& list);
// Parses a list text; lines that are not records are skipped, and at most PLAT_BUBBLES_MAX
// records are kept. Never reads past text.
void BubbleParseList(const std::string& text, std::vector<PLAT_BUBBLE_INFO>* list);
