// Drawing the headless screen: an RGB canvas with rectangles and text in the fixed 6 x 8
// font, written as PNG (zlib) or as a grid of characters.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

constexpr int kUiCellW = 6;
constexpr int kUiCellH = 8;
// Largest canvas side, pixels.
constexpr int kUiMaxCanvas = 2048;

struct UiCanvas {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;        // w * h * 3
  std::vector<std::string> grid;   // the same drawing in characters, h / 8 rows of w / 6
};

// The 7 rows of a glyph (bit 4 the leftmost pixel).
const uint8_t* UiGlyph(uint32_t cp);

bool CanvasInit(UiCanvas* c, int w, int h, uint32_t color);
void CanvasFill(UiCanvas* c, int x, int y, int w, int h, uint32_t color);
void CanvasFrame(UiCanvas* c, int x, int y, int w, int h, uint32_t color);
// A check box (radio false) or radio button mark in a 9 x 9 square from (x, y): a box with
// a tick, or a ring with a dot; state 0 clear, 1 checked, 2 indeterminate (a grey fill). The
// grid shows "[x]" / "[ ]" / "[-]" or "(o)" / "( )" across three cells.
void CanvasMark(UiCanvas* c, int x, int y, bool radio, int state);
// UTF-8 text from (x, y), cut at maxW pixels; answers the width drawn.
int CanvasText(UiCanvas* c, int x, int y, int maxW, const std::string& utf8, uint32_t color);
// The canvas as a PNG file image.
bool CanvasPng(const UiCanvas& c, std::string* out);
// The character grid, one line a row.
std::string CanvasGridText(const UiCanvas& c);
