// Reading the resource library file: the header and entry table, and one bounded reader per
// payload type. Every count is checked against its limit and every read against the end of
// its payload before anything is taken.
#include "resource/res_format.h"

#include <string.h>

#include "resource/res_limits.h"
#include "support/byte_order.h"

namespace {

// A bounded cursor over one payload; any short read latches the failure.
struct Reader {
  const uint8_t* p;
  uint64_t left;
  // Once false it stays false: later reads answer 0, an empty text or null and leave p where it
  // is, so a parser can read a run of fields and test the result once.
  bool ok = true;

  // Asking for exactly the bytes left passes; p and left are moved by the caller, so a refused
  // read consumes nothing.
  bool Need(uint64_t n) {
    if (!ok || n > left) ok = false;
    return ok;
  }
  uint16_t U16() {
    if (!Need(2)) return 0;
    uint16_t v = LoadLe16(p);
    p += 2;
    left -= 2;
    return v;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = LoadLe32(p);
    p += 4;
    left -= 4;
    return v;
  }
  int16_t I16() { return (int16_t)U16(); }
  int32_t I32() { return (int32_t)U32(); }
  // u16 length, the units, a zero unit.
  ResText Text() {
    // On failure the caller gets this empty text, never a null pointer.
    ResText t{u"", 0};
    uint32_t n = U16();
    // Need comes last and covers the terminator too, so the zero unit can be looked at below. A
    // length of 3 asks for 3 * 2 + 2 = 8 bytes after the count.
    if (!ok || n > kResMaxStringUnits || !Need((uint64_t)n * 2 + 2)) {
      ok = false;
      return t;
    }
    const uint8_t* units = p;
    if (LoadLe16(units + (uint64_t)n * 2) != 0) {
      ok = false;
      return t;
    }
    p += (uint64_t)n * 2 + 2;
    left -= (uint64_t)n * 2 + 2;
    t.units = (const WCHAR*)(const void*)units;
    t.length = n;
    return t;
  }
  const uint8_t* Bytes(uint64_t n) {
    if (!Need(n)) return nullptr;
    const uint8_t* at = p;
    p += n;
    left -= n;
    return at;
  }
  // A payload must be read to its last byte.
  bool Done() const { return ok && left == 0; }
};

Reader ReaderOf(const ResEntry* e) { return Reader{e->data, e->size}; }

// Folds A to Z only; accented letters stay distinct, so two names that differ in the case of an
// accented letter are two entries.
WCHAR Lower(WCHAR c) { return (c >= 'A' && c <= 'Z') ? (WCHAR)(c + 32) : c; }

// b is zero-terminated and a is counted. The walk stops at b's terminator if b is shorter, and the
// last test refuses a longer b.
bool SameName(const ResText& a, const WCHAR* b) {
  uint32_t i = 0;
  for (; i < a.length; ++i)
    if (!b[i] || Lower(a.units[i]) != Lower(b[i])) return false;
  return b[i] == 0;
}

// A named and a numbered entry never clash, since their name lengths differ; id counts only when
// both are unnamed.
bool SameKey(const ResEntry& a, const ResEntry& b) {
  if (a.type != b.type) return false;
  if (a.name.length != b.name.length) return false;
  if (!a.name.length) return a.id == b.id;
  return ResNamesEqual(a.name.units, a.name.length, b.name.units, b.name.length);
}

// Reads one level, then recurses into a popup's children, which follow its text directly, through
// the same reader. The top level is depth 0, so depth 4 is the last one accepted. total is shared
// by all levels: a popup with two plain items brings it to 3.
bool ReadMenuItems(Reader& r, std::vector<ResMenuItem>* out, uint32_t depth, uint32_t* total) {
  uint32_t count = r.U16();
  if (!r.ok || depth > kResMaxMenuDepth) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (++*total > kResMaxMenuItems) return false;
    ResMenuItem item;
    item.flags = r.U16();
    item.id = r.U32();
    item.text = r.Text();
    if (!r.ok) return false;
    if ((item.flags & kResMenuPopup) && !ReadMenuItems(r, &item.children, depth + 1, total)) return false;
    out->push_back(std::move(item));
  }
  return r.ok;
}

// Parses the payload and throws the result away. As the image must not change afterwards, a later
// parse of the same entry gives the same answer.
int CheckPayload(const ResEntry& e) {
  switch (e.type) {
    case kResString: {
      ResText t;
      return ResParseString(&e, &t);
    }
    case kResDialog: {
      ResDialog d;
      return ResParseDialog(&e, &d);
    }
    case kResMenu: {
      ResMenu m;
      return ResParseMenu(&e, &m);
    }
    case kResMenuBar: {
      ResMenuBar b;
      return ResParseMenuBar(&e, &b);
    }
    case kResIcon: {
      ResIcon i;
      return ResParseIcon(&e, &i);
    }
    case kResHtml:
      // A page has no structure to parse, so its size is the only test.
      return e.size <= kResMaxHtmlBytes ? kResOk : kResBadPayload;
    case kResVersion: {
      ResVersion v;
      return ResParseVersion(&e, &v);
    }
    default:
      return kResOk;  // a type this reader does not know is kept but never parsed
  }
}

}  // namespace

int ResImageOpen(const uint8_t* data, size_t size, ResImage* out) {
  if (!data || !out) return kResBadHeader;
  out->base = data;
  out->size = size;
  // Emptied before the tests below, so a refused image leaves no entries from an earlier use of
  // out.
  out->entries.clear();
  if (size > kResMaxFileBytes) return kResTooBig;
  // The size test must stay first: the magic and all later header fields lie within these 16
  // bytes.
  if (size < kResHeaderBytes || memcmp(data, kResMagic, 4) != 0 || LoadLe16(data + 4) != kResVersion1)
    return kResBadHeader;
  if (((uintptr_t)data & 1) != 0) return kResBadHeader;  // texts are read in place
  uint32_t count = LoadLe16(data + 6);
  uint32_t total = LoadLe32(data + 8);
  // The stored total must match exactly, which refuses a cut-off file as well as one with bytes
  // after its end.
  if (total != size || LoadLe32(data + 12) != 0) return kResBadHeader;
  if (count > kResMaxEntries) return kResTooBig;
  // Three entries put the end of the table at 16 + 3 * 16 = 64; no payload or name may start
  // before it.
  uint64_t tableEnd = (uint64_t)kResHeaderBytes + (uint64_t)count * kResEntryBytes;
  if (tableEnd > size) return kResBadTable;
  std::vector<ResEntry> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* row = data + kResHeaderBytes + (uint64_t)i * kResEntryBytes;
    ResEntry e{};
    e.type = LoadLe16(row);
    uint32_t nameUnits = LoadLe16(row + 2);
    uint32_t idOrName = LoadLe32(row + 4);
    uint64_t off = LoadLe32(row + 8), len = LoadLe32(row + 12);
    // The 64-bit sum cannot wrap. The even offset matters for texts: the fields before them all
    // take an even number of bytes, so a text in a payload that starts even stays aligned for
    // WCHAR.
    if (off < tableEnd || off + len > size || (off & 1)) return kResBadTable;
    e.data = data + off;
    e.size = (uint32_t)len;
    e.name = ResText{u"", 0};
    // The same word is a file offset when the entry has a name and its number otherwise; a named
    // entry keeps id 0.
    if (nameUnits) {
      // The end includes the terminator: 8 units at offset 64 end at 64 + 16 + 2 = 82.
      uint64_t nameOff = idOrName, nameEnd = nameOff + (uint64_t)nameUnits * 2 + 2;
      if (nameUnits > kResMaxNameUnits || nameOff < tableEnd || (nameOff & 1) || nameEnd > size) return kResBadTable;
      const uint8_t* units = data + nameOff;
      if (LoadLe16(units + (uint64_t)nameUnits * 2) != 0) return kResBadTable;
      // A zero inside the name would make the entry unreachable, as SameName stops at the first
      // zero of the name looked for.
      for (uint32_t u = 0; u < nameUnits; ++u)
        if (LoadLe16(units + (uint64_t)u * 2) == 0) return kResBadTable;
      e.name = ResText{(const WCHAR*)(const void*)units, nameUnits};
    } else {
      e.id = idOrName;
    }
    // Compares with each earlier entry, so the work grows with the square of the count, which
    // kResMaxEntries bounds.
    for (const ResEntry& seen : entries)
      if (SameKey(seen, e)) return kResDuplicate;
    if (CheckPayload(e) != kResOk) return kResBadPayload;
    entries.push_back(e);
  }
  // Handed over only once every row has passed; an error on the last row still leaves out->entries
  // empty.
  out->entries = std::move(entries);
  return kResOk;
}

bool ResNamesEqual(const WCHAR* a, uint32_t aLength, const WCHAR* b, uint32_t bLength) {
  if (aLength != bLength) return false;
  for (uint32_t i = 0; i < aLength; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// A non-null name makes id irrelevant. The result points into image->entries and lasts only as
// long as that vector is left alone.
const ResEntry* ResImageFind(const ResImage* image, uint16_t type, uint32_t id, const WCHAR* name) {
  if (!image) return nullptr;
  for (const ResEntry& e : image->entries) {
    if (e.type != type) continue;
    if (name ? (e.name.length && SameName(e.name, name)) : (!e.name.length && e.id == id)) return &e;
  }
  return nullptr;
}

int ResParseString(const ResEntry* e, ResText* out) {
  Reader r = ReaderOf(e);
  *out = r.Text();
  return r.Done() ? kResOk : kResBadPayload;
}

int ResParseDialog(const ResEntry* e, ResDialog* out) {
  Reader r = ReaderOf(e);
  out->style = r.U32();
  out->exStyle = r.U32();
  out->x = r.I16();
  out->y = r.I16();
  out->cx = r.I16();
  out->cy = r.I16();
  out->fontPoint = r.U16();
  out->fontWeight = r.U16();
  out->caption = r.Text();
  out->fontFace = r.Text();
  uint32_t count = r.U16();
  if (!r.ok || count > kResMaxDialogControls) return kResBadPayload;
  out->items.clear();
  for (uint32_t i = 0; i < count && r.ok; ++i) {
    ResDialogItem it;
    it.className = r.Text();
    it.text = r.Text();
    it.id = r.I32();
    it.style = r.U32();
    it.exStyle = r.U32();
    it.x = r.I16();
    it.y = r.I16();
    it.cx = r.I16();
    it.cy = r.I16();
    // Without r.ok this would also catch the empty text of a failed read; that case is left to
    // Done. The window text may be empty, the class may not.
    if (r.ok && it.className.length == 0) return kResBadPayload;
    out->items.push_back(it);
  }
  return r.Done() ? kResOk : kResBadPayload;
}

int ResParseMenu(const ResEntry* e, ResMenu* out) {
  Reader r = ReaderOf(e);
  uint32_t total = 0;
  out->items.clear();
  // Starts at depth 0 with a fresh total, so the item limit applies to each menu separately.
  if (!ReadMenuItems(r, &out->items, 0, &total)) return kResBadPayload;
  return r.Done() ? kResOk : kResBadPayload;
}

int ResParseMenuBar(const ResEntry* e, ResMenuBar* out) {
  Reader r = ReaderOf(e);
  out->menuId = r.U32();
  uint32_t count = r.U16();
  if (!r.ok || count > kResMaxMenuBarButtons) return kResBadPayload;
  out->buttons.clear();
  for (uint32_t i = 0; i < count && r.ok; ++i) {
    ResMenuBarButton b;
    b.command = r.U32();
    b.state = r.U16();
    b.style = r.U16();
    b.popup = r.I16();
    b.text = r.Text();
    // Only the lower end is tested: the menu is a separate entry that is not looked at here, so
    // the index may lie beyond its popups.
    if (b.popup < -1) return kResBadPayload;
    out->buttons.push_back(b);
  }
  return r.Done() ? kResOk : kResBadPayload;
}

int ResParseIcon(const ResEntry* e, ResIcon* out) {
  Reader r = ReaderOf(e);
  out->width = r.U16();
  out->height = r.U16();
  out->glyph = r.Text();
  // The sides are tested before they are multiplied, which keeps the pixel block at 64 * 64 * 4 =
  // 16384 bytes or less. A side of 0 is accepted and means no pixel bytes.
  if (!r.ok || out->width > kResMaxIconSide || out->height > kResMaxIconSide) return kResBadPayload;
  out->pixels = r.Bytes((uint64_t)out->width * out->height * 4);
  return r.Done() ? kResOk : kResBadPayload;
}

int ResParseVersion(const ResEntry* e, ResVersion* out) {
  Reader r = ReaderOf(e);
  for (uint16_t& v : out->fileVersion) v = r.U16();
  for (uint16_t& v : out->productVersion) v = r.U16();
  uint32_t count = r.U16();
  if (!r.ok || count > kResMaxVersionValues) return kResBadPayload;
  out->values.clear();
  for (uint32_t i = 0; i < count && r.ok; ++i) {
    ResVersionValue v;
    v.key = r.Text();
    v.value = r.Text();
    out->values.push_back(v);
  }
  return r.Done() ? kResOk : kResBadPayload;
}
