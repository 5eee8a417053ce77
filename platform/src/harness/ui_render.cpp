// The picture of the screen: each program writes a display list of its visible windows
// (read on each window's thread) with its soft keys and open modals; the client side asks
// every listening program of the device for its list and has them drawn (ui_compose), as
// PNG and as characters.
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/ui_modal.h"
#include "harness/ui_compose.h"
#include "harness/ui_raster.h"
#include "controls/control_picture.h"
#include "htmlview/html_internal.h"
#include "qnzplat/controls.h"
#include "qnzplat/files.h"
#include "qnzplat/kernel.h"
#include "qnzplat/process.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "shell/bubble_sink.h"
#include "shell/shell_internal.h"
#include "window/window_describe.h"
#include "window/window_local.h"
#include "window/window_manage.h"
#include "window/window_table.h"

namespace {


// Turns live windows into a text display list, one drawing command a line, and a set of such lists
// into one canvas. PlatUiRenderList picks this process's visible top windows under the table lock,
// releases it, and has Items walk each window tree through WinRunOnOwner. Items appends a parent's
// commands before its children's, so within a window the list runs from back to front.
// PlatUiScreenRender gathers the lists, leaves combining them to UiCompose, and reads the canvas
// back as characters and PNG.
std::string Hex(uint32_t c) {
  char b[8];
  snprintf(b, sizeof b, "%06X", c & 0xFFFFFF);
  return b;
}

std::string Num(long v) { return std::to_string(v); }

void Text(std::string* out, int x, int y, int w, uint32_t color, const std::string& utf8) {
  *out += "text " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Hex(color) + " " +
          UiQuote(PlatUtf8ToWide(utf8)) + "\n";
}

void Rect(std::string* out, const char* what, int x, int y, int w, int h, uint32_t color) {
  *out += std::string(what) + " " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h) + " " + Hex(color) + "\n";
}

bool ClassIs(const std::u16string& cls, const char16_t* name) { return !WStrICmp(cls.c_str(), name); }

// Lines of a text at "\n".
std::vector<std::string> Lines(const std::u16string& t) {
  std::vector<std::string> out;
  std::string s = PlatWideToUtf8(t);
  size_t pos = 0;
  // pos may equal the size, so an empty text gives one empty line and a final newline gives an
  // empty last line. "a\r\nb" gives "a" and "b". Reading stops after 64 lines.
  while (pos <= s.size() && out.size() < 64) {
    size_t end = s.find('\n', pos);
    if (end == std::string::npos) end = s.size();
    std::string line = s.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    pos = end + 1;
  }
  return out;
}

// A combo box: a white box with the current row's text and a drop-down arrow on the right.
bool ComboItems(uint32_t k, int x, int y, int cx, int cy, std::string* out) {
  std::u16string cur;
  // A false answer comes before anything is written, so Items can try the next kind of picture on
  // the same window.
  if (!CtlComboPicture(WinHandle(k), &cur)) return false;
  int arrow = std::min(cy, kUiCellH + 6);
  Rect(out, "fill", x, y, cx, cy, kWhite);
  Rect(out, "frame", x, y, cx, cy, kGray);
  Text(out, x + 2, y + (cy - kUiCellH) / 2, cx - arrow - 4, kBlack, PlatWideToUtf8(cur));
  int ax = x + cx - arrow;
  Rect(out, "fill", ax, y, arrow, cy, kLight);
  Rect(out, "frame", ax, y, arrow, cy, kGray);
  // The arrow: rows narrowing downwards.
  int mid = ax + arrow / 2, top = y + cy / 2 - 2;
  for (int r = 0; r < 4; ++r) Rect(out, "fill", mid - 3 + r, top + r, 7 - 2 * r, 1, kBlack);
  return true;
}

// A progress bar: its frame, filled from the left in proportion to the position.
bool ProgressItems(uint32_t k, int x, int y, int cx, int cy, std::string* out) {
  int pos = 0, lo = 0, hi = 0;
  if (!CtlProgressPicture(WinHandle(k), &pos, &lo, &hi)) return false;
  Rect(out, "frame", x, y, cx, cy, kGray);
  long long span = (long long)hi - lo, done = (long long)pos - lo;
  if (span > 0 && done > 0 && cx > 2 && cy > 2) {
    // Multiplied before dividing to keep the fraction, and clamped at a full bar: position 50 of 0
    // to 200 with cx = 102 fills 50 * 100 / 200 = 25 pixels.
    long long w = std::min(span, done) * (cx - 2) / span;
    if (w > 0) Rect(out, "fill", x + 1, y + 1, (int)w, cy - 2, kBlue);
  }
  return true;
}

// A list view in report mode: the header (a grey band with the column texts), then the
// rows that fit from the top row, with grid lines between rows and columns, selected rows in
// blue. Lines are one-pixel fills drawn ahead of the texts they border, so the character
// form keeps the texts.
bool ListViewItems(uint32_t k, int x, int y, int cx, int cy, std::string* out) {
  CtlListPicture p;
  int line = PLAT_TEXT_LINE_PX;
  size_t fit = cy > 0 ? (size_t)(cy / line) : 0;
  if (!CtlListViewPicture(WinHandle(k), fit, &p)) return false;
  Rect(out, "fill", x, y, cx, cy, kWhite);
  Rect(out, "frame", x, y, cx, cy, kGray);
  auto cells = [&](int ry, uint32_t ink, uint32_t rule, const std::vector<std::u16string>& texts) {
    int cxs = x;
    for (size_t c = 0; c < p.cols.size() && c < texts.size(); ++c) {
      // A column is cut at the list's right edge: widths 60 and 80 in cx = 100 draw 60 and 40. One
      // that ends on that edge gets no rule, as the frame is already there.
      int w = std::max(0, std::min(p.cols[c].width, x + cx - cxs));
      if (w <= 0) break;
      if (cxs + w < x + cx) Rect(out, "fill", cxs + w - 1, ry, 1, line, rule);
      Text(out, cxs + 2, ry + (line - kUiCellH) / 2, w - 4, ink, PlatWideToUtf8(texts[c]));
      cxs += w;
    }
  };
  int ry = y;
  if (p.header) {
    std::vector<std::u16string> heads;
    for (const CtlListPicture::Column& c : p.cols) heads.push_back(c.text);
    Rect(out, "fill", x + 1, y + 1, cx - 2, line - 1, kLight);
    cells(y, kBlack, kGray, heads);
    ry += line;
  }
  // fit did not count the header, so with one the picture may hold a row more than there is room
  // for; this test leaves it out.
  for (size_t r = 0; r < p.rows.size() && ry + line <= y + cy; ++r, ry += line) {
    bool sel = p.selected[r];
    if (sel) Rect(out, "fill", x + 1, ry, cx - 2, line, kBlue);
    Rect(out, "fill", x + 1, ry, cx - 2, 1, sel ? kBlue : kLight);
    cells(ry, sel ? kWhite : kBlack, kLight, p.rows[r]);
  }
  return true;
}

void Items(uint32_t k, int ox, int oy, int depth, std::string* out) {
  WinLocalWindow* w = WinLocalGet(k);
  // Returning here skips the children too, so nothing inside a hidden window is listed. The depth
  // limit bounds the recursion.
  if (!w || depth > 16 || !(w->style & WS_VISIBLE)) return;
  // The rectangle is relative to the parent, whose origin arrives as ox and oy: a child at 10
  // inside a window at 100 is listed at 110.
  int x = ox + w->rect.left, y = oy + w->rect.top;
  int cx = w->rect.right - w->rect.left, cy = w->rect.bottom - w->rect.top;
  const std::u16string& cls = w->className;
  if (!w->parent) {
    Rect(out, "fill", x, y, cx, cy, kWhite);
  } else if (ClassIs(cls, u"button")) {
    LONG type = (LONG)(w->style & BS_TYPEMASK);
    std::string line;
    // The style gives the kind of button but not whether it is checked, so that is read from the
    // window's description line.
    WinDescribe(k, false, 0, &line);
    bool checked = line.find(" checked") != std::string::npos;
    bool mixed = line.find(" indeterminate") != std::string::npos;
    std::string t = PlatWideToUtf8(w->text);
    bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    if (radio || type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
      // The mark, then the text after a cell's gap.
      *out += std::string("mark ") + Num(x) + " " + Num(y + (cy - 9) / 2) + (radio ? " radio " : " check ") +
              (checked ? "1" : mixed ? "2" : "0") + "\n";
      // In the character form the mark fills three cells, so a smaller offset would overwrite its
      // closing bracket.
      Text(out, x + 4 * kUiCellW, y + (cy - kUiCellH) / 2, cx - 4 * kUiCellW,
           (w->style & WS_DISABLED) ? kGray : kBlack, t);
    } else if (type == BS_GROUPBOX) {
      // Lowered by half a text line, so that the caption, drawn at y, sits across the top edge.
      Rect(out, "frame", x, y + 4, cx, cy - 4, kGray);
      Text(out, x + 6, y, cx - 12, kBlack, t);
    } else {
      Rect(out, "fill", x, y, cx, cy, kLight);
      Rect(out, "frame", x, y, cx, cy, type == BS_DEFPUSHBUTTON ? kBlack : kGray);
      int tw = (int)PlatUtf8ToWide(t).size() * kUiCellW;
      // Centred by cell count: "OK" is 12 pixels, so with cx = 50 it starts 19 pixels in. A
      // caption wider than the button starts 2 pixels in and is cut on the right.
      Text(out, x + std::max(2, (cx - tw) / 2), y + (cy - kUiCellH) / 2, cx - 4, (w->style & WS_DISABLED) ? kGray : kBlack, t);
    }
  } else if (ClassIs(cls, u"static") || ClassIs(cls, u"boldstatic") || ClassIs(cls, WC_LINK)) {
    bool link = ClassIs(cls, WC_LINK);
    int row = 0;
    for (const std::string& l : Lines(w->text)) {
      int tw = (int)PlatUtf8ToWide(l).size() * kUiCellW;
      int tx = ((w->style & SS_TYPEMASK) == SS_CENTER) ? x + std::max(0, (cx - tw) / 2) : x;
      // A line is kept when at least half of it fits: cy = 20 takes three lines, as 24 is not
      // above 20 + 4.
      if ((row + 1) * kUiCellH > cy + kUiCellH / 2) break;
      Text(out, tx, y + row * kUiCellH, cx, link ? kBlue : kBlack, l);
      ++row;
    }
  } else if (ClassIs(cls, u"DISPLAYCLASS")) {
    int row = 0;
    for (const std::string& l : HtmlRenderLines(WinHandle(k))) {
      if ((row + 1) * (kUiCellH + 2) > cy) break;
      Text(out, x + 2, y + 2 + row * (kUiCellH + 2), cx - 4, kBlack, l);
      ++row;
    }
  } else if (ComboItems(k, x, y, cx, cy, out) || ProgressItems(k, x, y, cx, cy, out)) {
  } else if (ListViewItems(k, x, y, cx, cy, out)) {
    return;  // its header is part of the drawing
  } else {
    // Other controls: their frame, with their text or, without one, their state.
    Rect(out, "frame", x, y, cx, cy, kGray);
    std::string t = PlatWideToUtf8(w->text);
    if (t.empty()) {
      std::string line;
      WinDescribe(k, false, 0, &line);
      // The state is what follows "x" and the height in the description: with cy = 20 the cut
      // comes after "x20". Without a match the class name is shown.
      size_t cut = line.find("x" + Num(cy));
      t = cut == std::string::npos ? PlatWideToUtf8(cls) : line.substr(cut + 1 + Num(cy).size());
      while (!t.empty() && (t[0] == ' ' || t.back() == '\n')) t.erase(t[0] == ' ' ? 0 : t.size() - 1, 1);
    }
    Text(out, x + 2, y + 2, cx - 4, kBlack, t);
  }
  // A copy, so that the loop does not depend on the window's own vector while the recursion calls
  // into the controls.
  std::vector<uint32_t> kids = w->children;
  for (uint32_t c : kids) Items(c, x, y, depth + 1, out);
}

// The callback gets one pointer, so the window and the output travel together. The struct and the
// string live in the caller's frame and must not be kept after the call.
struct ListArgs {
  uint32_t k;
  std::string* out;
};

LRESULT ListOnOwner(void* arg) {
  ListArgs* a = (ListArgs*)arg;
  Items(a->k, 0, 0, 0, a->out);
  return 0;
}

}  // namespace

std::string PlatUiRenderList(void) {
  std::string out;
  std::vector<uint32_t> tops;
  {
    // The lock covers only the gathering of handles. Held while other threads run Items, it could
    // block one that needs the table.
    WinTableLock lock;
    WinTable* t = lock.table();
    if (!t) return out;
    uint32_t pid = WinSelfPid();
    for (const WinSlot& s : t->windows)
      if (s.used && s.ownerPid == pid && !s.parent && s.visible && !s.minimized && WStrICmp(s.className, u"qnzmenubar"))
        tops.push_back(s.hwnd);
  }
  for (uint32_t k : tops) {
    // Looked up afresh, since the window may have gone after the first pass; it is then listed
    // with z 0.
    unsigned long long z = 0;
    {
      WinTableLock lock;
      if (WinSlot* s = WinFind(lock.table(), k)) z = s->z;
    }
    out += "top " + std::to_string(z) + " " + UiHandle(WinHandle(k)) + "\n";
    std::string part;
    ListArgs a{k, &part};
    WinRunOnOwner(WinHandle(k), ListOnOwner, &a);
    out += part;
    if (HWND bar = ShellVisibleBar(WinHandle(k))) {
      int i = 0;
      for (auto& [text, on] : ShellBarKeys(bar))
        out += "key " + UiHandle(WinHandle(k)) + " " + std::to_string(i++) + " " + (on ? "1 " : "0 ") + UiQuote(text) + "\n";
    }
  }
  for (const auto& [title, text] : ShellShownBubbles())
    out += "bubble " + UiQuote(PlatUtf8ToWide(title)) + " " + UiQuote(PlatUtf8ToWide(text)) + "\n";
  for (const UiModalView& m : UiOpenModalViews()) {
    const char* kind = m.kind == PLAT_UI_MSGBOX ? "msgbox" : m.kind == PLAT_UI_POPUP ? "popup"
                       : m.kind == PLAT_UI_SAVE ? "save" : "folder";
    std::string buttons;
    size_t at = m.screen.find("buttons=");
    if (at != std::string::npos) buttons = m.screen.substr(at + 8);
    if (m.kind == PLAT_UI_POPUP) {
      // The popup's items are the screen's further lines.
      size_t nl = m.screen.find('\n');
      // A command has to stay on one line, so the items "Open\nCut" travel as "Open;Cut".
      std::string items = nl == std::string::npos ? "" : m.screen.substr(nl + 1);
      for (char& ch : items)
        if (ch == '\n') ch = ';';
      out += "modal popup \"\" " + UiQuote(PlatUtf8ToWide(items)) + " \"\"\n";
      continue;
    }
    out += std::string("modal ") + kind + " " + UiQuote(m.caption) + " " + UiQuote(m.text) + " " +
           UiQuote(PlatUtf8ToWide(buttons)) + "\n";
  }
  return out;
}

int PlatUiScreenRender(const char* pngPath, std::string* text) {
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  // This process (a test attached to the device is not in its process table), then every
  // listening program.
  std::vector<std::string> lists{PlatUiRenderList()};
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W e;
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
      std::string list;
      // This process already stands first in lists, so it is not asked again. A program whose
      // request fails is left out and does not fail the picture.
      if (e.th32ProcessID != WinSelfPid() && PlatUiRequest(e.th32ProcessID, "render", &list) == 0)
        lists.push_back(list);
    }
    CloseToolhelp32Snapshot(snap);
  }
  UiCanvas c;
  if (!CanvasInit(&c, sw, sh, 0)) return -1;
  HWND fg = GetForegroundWindow();
  WCHAR title[128] = u"";
  if (fg) GetWindowTextW(fg, title, 128);
  UiCompose(lists, UiHandle(fg), PlatWideToUtf8(title), &c);
  // Filled before the PNG is attempted, so the text is there even when the file cannot be written
  // and the result is -1.
  if (text) *text = CanvasGridText(c);
  if (!pngPath) return 0;
  std::string png;
  if (!CanvasPng(c, &png)) return -1;
  FILE* f = fopen(pngPath, "wb");
  if (!f) return -1;
  bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
  // fclose can report a write that failed only on flushing. It stands first so that it runs even
  // after a short fwrite.
  ok = fclose(f) == 0 && ok;
  return ok ? 0 : -1;
}
