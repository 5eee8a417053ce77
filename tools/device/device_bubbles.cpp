// Device tool verb bubbles: the notification bubbles active on the device, oldest first.
#include <stdio.h>

#include <string>
#include <vector>

#include "qnzplat/bubbles.h"
#include "qnzplat/platform.h"
#include "verbs.h"

namespace {

// A text on one line: line ends, tabs and backslashes escaped, as C writes them.
std::string OneLine(const WCHAR* text) {
  std::string out;
  for (char c : PlatWideToUtf8(text)) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out;
}

}  // namespace

int VerbBubbles(int argc, char** argv) {
  if (argc != 1) return fprintf(stderr, "qnz device: usage: bubbles DIR\n"), 2;
  if (PlatAttachDevice(argv[0]) != 0) return fprintf(stderr, "qnz device: '%s' is not a device\n", argv[0]), 2;
  std::vector<PLAT_BUBBLE_INFO> list(PLAT_BUBBLES_MAX);
  int n = PlatBubbleList(list.data(), (int)list.size());
  if (n < 0) return fprintf(stderr, "qnz device: cannot read the bubble list\n"), 1;
  printf("CLASS ID PRIORITY DURATION FLAGS PID \"TITLE\" \"HTML\"\n");
  for (int i = 0; i < n && i < (int)list.size(); ++i) {
    const PLAT_BUBBLE_INFO& b = list[(size_t)i];
    char clsid[39];
    PlatClsidFormat(&b.clsid, clsid);
    printf("%s %u %u %u 0x%x %u \"%s\" \"%s\"\n", clsid, b.id, b.priority, b.durationSec, b.flags, b.ownerPid,
           OneLine(b.title).c_str(), OneLine(b.html).c_str());
  }
  return 0;
}
