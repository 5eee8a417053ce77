// Drawing the screen from the programs' display lists (text lines read back from other
// processes: outside input, parsed with every value bounded): windows in stacking order,
// the top bar with the foreground window's title, the bottom bar with its soft keys, and
// the open modals as boxes.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "harness/ui_raster.h"

// Colours of the drawing.
constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000, kGray = 0x808080, kLight = 0xD8D8D8, kBlue = 0x1030C0,
                   kBar = 0x203048, kDesk = 0xB0B8C0;
// Height of the top and the bottom bar, pixels.
constexpr int kBarH = 26;

// Draws on c (already sized to the screen). foreground is the "0x..." handle whose soft keys
// the bottom bar shows; title the top bar's text.
void UiCompose(const std::vector<std::string>& lists, const std::string& foreground, const std::string& title,
               UiCanvas* c);
