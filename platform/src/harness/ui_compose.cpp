// The composition of display lists: lines parsed into words, items grouped under their
// window's "top" line and drawn back to front, then the bars and the modals.
#include "harness/ui_compose.h"

#include <stdlib.h>

#include <algorithm>

namespace {

// Items kept per window, and windows and modals per screen.
constexpr size_t kMaxItems = 4096;
constexpr size_t kMaxGroups = 256;
// Caps the kept bubbles as well as the modals, counted over all lists together.
constexpr size_t kMaxModals = 16;
constexpr size_t kMaxKeys = 64;

// Code points of UTF-8 text (each byte that does not continue a sequence).
int Units(const std::string& s) {
  // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts once.
  int n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Splits UTF-8 text into pieces of at most per code points.
std::vector<std::string> Pieces(const std::string& s, size_t per, size_t max) {
  std::vector<std::string> out;
  std::string cur;
  size_t n = 0;
  // Breaks fall only ahead of a byte that starts a code point, so no sequence is cut in two. 60
  // code points with per = 26 give pieces of 26, 26 and 8; text beyond max pieces is dropped.
  for (size_t i = 0; i < s.size() && out.size() < max; ++i) {
    unsigned char c = (unsigned char)s[i];
    if ((c & 0xC0) != 0x80 && n == per) {
      out.push_back(cur);
      cur.clear();
      n = 0;
    }
    if ((c & 0xC0) != 0x80) ++n;
    cur += (char)c;
  }
  if (!cur.empty() && out.size() < max) out.push_back(cur);
  return out;
}

// Splits on spaces. A quoted word may hold spaces, and a backslash in it keeps the next character
// as it is: text 4 9 80 ff0000 "a \"b\"" gives six words, the last being a "b". Returns false only
// for a quote that is never closed.
bool Words(const std::string& line, std::vector<std::string>* out) {
  out->clear();
  size_t i = 0;
  // Eight words are enough: the longest form used has six, and the callers compare the exact
  // count.
  while (i < line.size() && out->size() < 8) {
    while (i < line.size() && line[i] == ' ') ++i;
    // Trailing spaces add no word, whereas "" does add an empty one, so an empty caption keeps the
    // word count right.
    if (i >= line.size()) break;
    std::string t;
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') {
        char c = line[i++];
        if (c == '\\' && i < line.size()) c = line[i++];
        t += c;
      }
      if (i >= line.size()) return false;
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ') t += line[i++];
    }
    out->push_back(t);
  }
  return true;
}

// A coordinate or size: in range, else false.
bool Int(const std::string& s, long* v) {
  char* end = nullptr;
  long n = strtol(s.c_str(), &end, 10);
  // Trailing characters refuse the word, as in "12x". The range test is what lets the callers
  // narrow the value to int.
  if (s.empty() || !end || *end || n < -kUiMaxCanvas || n > kUiMaxCanvas) return false;
  *v = n;
  return true;
}

// Hexadecimal, cut to 24 bits: "FF1030C0" gives 0x1030C0. A word that is not hexadecimal gives 0,
// black.
uint32_t Color(const std::string& s) { return (uint32_t)strtoul(s.c_str(), nullptr, 16) & 0xFFFFFF; }

struct Group {
  unsigned long long z;
  std::vector<std::vector<std::string>> items;
};

// Needs at least one word in w, which UiCompose checks before it keeps an item. An item of unknown
// kind, wrong word count or bad number draws nothing.
void Draw(UiCanvas* c, const std::vector<std::string>& w) {
  long x, y, cx, cy;
  if ((w[0] == "fill" || w[0] == "frame") && w.size() == 6 && Int(w[1], &x) && Int(w[2], &y) && Int(w[3], &cx) &&
      Int(w[4], &cy) && cx >= 0 && cy >= 0) {
    if (w[0] == "fill") CanvasFill(c, (int)x, (int)y, (int)cx, (int)cy, Color(w[5]));
    else CanvasFrame(c, (int)x, (int)y, (int)cx, (int)cy, Color(w[5]));
  } else if (w[0] == "mark" && w.size() == 5 && Int(w[1], &x) && Int(w[2], &y) && (w[3] == "check" || w[3] == "radio") &&
             (w[4] == "0" || w[4] == "1" || w[4] == "2")) {
    CanvasMark(c, (int)x, (int)y, w[3] == "radio", w[4][0] - '0');
  } else if (w[0] == "text" && w.size() == 6 && Int(w[1], &x) && Int(w[2], &y) && Int(w[3], &cx) && cx > 0) {
    CanvasText(c, (int)x, (int)y, (int)cx, w[5], Color(w[4]));
  }
}

void DrawModal(UiCanvas* c, const std::string& kind, const std::string& caption, const std::string& text,
               const std::string& buttons) {
  // A canvas 240 wide gives a box of 216 at x = 12; one 200 wide gives 184 at x = 8.
  int bw = std::min(c->w - 16, 216), x = (c->w - bw) / 2;
  if (bw < 2 * kUiCellW) return;
  std::vector<std::string> lines = Pieces(text, (size_t)((bw - 8) / kUiCellW), 12);
  // 16 pixels hold the caption bar above the text and 20 the button row below it.
  int bh = 16 + (int)lines.size() * kUiCellH + 20, y = (c->h - bh) / 2;
  CanvasFill(c, x, y, bw, bh, kWhite);
  CanvasFrame(c, x, y, bw, bh, kBlack);
  CanvasFill(c, x + 1, y + 1, bw - 2, 12, kBar);
  CanvasText(c, x + 4, y + 3, bw - 8, (kind == "msgbox" ? "" : kind + ": ") + caption, kWhite);
  for (size_t i = 0; i < lines.size(); ++i) CanvasText(c, x + 4, y + 16 + (int)i * kUiCellH, bw - 8, lines[i], kBlack);
  CanvasText(c, x + 4, y + bh - 12, bw - 8, buttons, kBlue);
}

}  // namespace

// All lists are read before any window is drawn, since stacking order runs across lists. Later
// drawing covers earlier: windows, bars, bubble, modals.
void UiCompose(const std::vector<std::string>& lists, const std::string& foreground, const std::string& title,
               UiCanvas* c) {
  CanvasFill(c, 0, 0, c->w, c->h, kDesk);
  std::vector<Group> groups;
  std::vector<std::vector<std::string>> keys, modals, bubbles;
  for (const std::string& list : lists) {
    size_t pos = 0;
    // Reset for each list, so items ahead of its first "top" line are dropped instead of joining
    // the previous list's window.
    bool inGroup = false;
    while (pos < list.size()) {
      size_t end = list.find('\n', pos);
      if (end == std::string::npos) end = list.size();
      std::vector<std::string> w;
      if (Words(list.substr(pos, end - pos), &w) && !w.empty()) {
        if (w[0] == "top" && w.size() == 3) {
          // Once the groups are full this turns false, which keeps the extra window's items out of
          // the last kept group.
          inGroup = groups.size() < kMaxGroups;
          if (inGroup) groups.push_back(Group{strtoull(w[1].c_str(), nullptr, 10), {}});
        } else if (w[0] == "key" && w.size() == 5) {
          if (keys.size() < kMaxKeys) keys.push_back(w);
        } else if (w[0] == "bubble" && w.size() == 3) {
          if (bubbles.size() < kMaxModals) bubbles.push_back(w);
        } else if (w[0] == "modal" && w.size() == 5) {
          if (modals.size() < kMaxModals) modals.push_back(w);
        } else if (inGroup && groups.back().items.size() < kMaxItems) {
          groups.back().items.push_back(w);
        }
      }
      pos = end + 1;
    }
  }
  // Stable, so windows of equal z keep their list order: z of 3, 1, 3 draws the 1, then the first
  // 3, then the second.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.z < b.z; });
  for (const Group& g : groups)
    for (const auto& w : g.items) Draw(c, w);
  CanvasFill(c, 0, 0, c->w, kBarH, kBar);
  CanvasText(c, 4, 9, c->w - 8, title, kWhite);
  CanvasFill(c, 0, c->h - kBarH, c->w, kBarH, kBar);
  std::vector<std::vector<std::string>> mine;
  for (const auto& k : keys)
    if (k[1] == foreground) mine.push_back(k);
  for (size_t i = 0; i < mine.size(); ++i) {
    int cw = c->w / (int)mine.size(), x = (int)i * cw;
    int tw = Units(mine[i][4]) * kUiCellW;
    // A label wider than its cell starts 2 pixels in instead of at a negative offset.
    CanvasText(c, x + std::max(2, (cw - tw) / 2), c->h - kBarH + 9, cw - 4, mine[i][4], mine[i][3] == "1" ? kWhite : kGray);
    if (i) CanvasFill(c, x, c->h - kBarH + 4, 1, kBarH - 8, kGray);
  }
  // The newest bubble hangs under the top bar.
  if (!bubbles.empty()) {
    const auto& b = bubbles.back();
    int bw = c->w - 8;
    // The test keeps a negative width from turning into a huge size_t.
    std::vector<std::string> lines = Pieces(b[2], (size_t)(bw > 8 ? (bw - 8) / kUiCellW : 1), 6);
    int bh = 16 + (int)lines.size() * kUiCellH + 4;
    CanvasFill(c, 4, kBarH + 2, bw, bh, 0xFFFFE0);
    CanvasFrame(c, 4, kBarH + 2, bw, bh, kBlack);
    CanvasText(c, 8, kBarH + 5, bw - 8, b[1], kBlue);
    for (size_t i = 0; i < lines.size(); ++i) CanvasText(c, 8, kBarH + 18 + (int)i * kUiCellH, bw - 8, lines[i], kBlack);
  }
  for (const auto& m : modals) DrawModal(c, m[1], m[2], m[3], m[4]);
}
