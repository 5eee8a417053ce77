// Feeds arbitrary text to the parser of the device's bubble list file: it keeps at most the
// list's bound, every text it keeps is terminated inside its field, and what it keeps
// writes back to a text that parses to the same records.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "shell/bubbles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kBubbleListMaxBytes) return 0;
  std::vector<PLAT_BUBBLE_INFO> list;
  BubbleParseList(std::string((const char*)data, size), &list);
  if (list.size() > PLAT_BUBBLES_MAX) abort();
  for (const PLAT_BUBBLE_INFO& b : list) {
    bool t = false, h = false;
    for (int i = 0; i <= PLAT_BUBBLE_TITLE_MAX && !t; ++i) t = b.title[i] == 0;
    for (int i = 0; i <= PLAT_BUBBLE_HTML_MAX && !h; ++i) h = b.html[i] == 0;
    if (!t || !h) abort();
  }
  std::vector<PLAT_BUBBLE_INFO> back;
  BubbleParseList(BubbleFormatList(list), &back);
  if (back.size() != list.size()) abort();
  for (size_t i = 0; i < list.size(); ++i)
    if (back[i].id != list[i].id || back[i].serial != list[i].serial || back[i].lParam != list[i].lParam ||
        memcmp(&back[i].clsid, &list[i].clsid, sizeof(CLSID)) != 0)
      abort();
  return 0;
}
