// Feeds arbitrary display lists (as other programs answer them; a zero byte starts the next
// program's list) to the screen composition: drawing must stay on the canvas, and the
// picture must encode.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "harness/ui_compose.h"
#include "harness/ui_raster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lists(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) lists.emplace_back();
    else lists.back() += (char)data[i];
  }
  // The first line of the first list may name the foreground and a screen size.
  UiCanvas c;
  int w = 240, h = 320;
  if (size && (data[0] & 1)) std::swap(w, h);
  if (!CanvasInit(&c, w, h, 0)) abort();
  UiCompose(lists, "0x10002", lists[0].substr(0, 40), &c);
  if (c.rgb.size() != (size_t)w * (size_t)h * 3 || c.grid.size() != (size_t)(h / kUiCellH)) abort();
  std::string png;
  if (!CanvasPng(c, &png) || png.size() < 8) abort();
  return 0;
}
