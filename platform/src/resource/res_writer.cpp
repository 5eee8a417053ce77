// Laying out the resource library file from records: payloads first encoded one by one,
// then the header, the entry table, the names and the payloads at even offsets.
#include "resource/res_writer.h"

#include "resource/res_format.h"
#include "support/byte_order.h"

namespace {

// Builds the binary library in memory, storing numbers in little-endian order through Out. Each
// Add method encodes its record into a payload and hands it to AddRaw, which queues it in items_;
// Finish then lays out the queue in the order of adding. Counts and text lengths are cut to 16
// bits without a check, so callers must keep them in range, as the source compiler does with its
// limits.
struct Out {
  std::vector<uint8_t> b;
  void U16(uint16_t v) {
    size_t at = b.size();
    b.resize(at + 2);
    StoreLe16(b.data() + at, v);
  }
  void U32(uint32_t v) {
    size_t at = b.size();
    b.resize(at + 4);
    StoreLe32(b.data() + at, v);
  }
  void I16(int16_t v) { U16((uint16_t)v); }
  // Length in units, the units, then a zero not counted in the length: "Hi" takes 8 bytes, 02 00
  // 48 00 69 00 00 00.
  void Text(const std::u16string& s) {
    U16((uint16_t)s.size());
    for (char16_t c : s) U16((uint16_t)c);
    U16(0);
  }
};

// The popup flag tells a reader that a child list follows, so it is forced on when children exist.
// A popup without children still writes a list with count 0.
void MenuItems(Out& o, const std::vector<ResMenuItemSpec>& items) {
  o.U16((uint16_t)items.size());
  for (const ResMenuItemSpec& it : items) {
    uint16_t flags = it.flags;
    if (!it.children.empty()) flags |= kResMenuPopup;
    o.U16(flags);
    o.U32(it.id);
    o.Text(it.text);
    if (flags & kResMenuPopup) MenuItems(o, it.children);
  }
}

}  // namespace

// Does not look for duplicates; callers ask Has first.
void ResWriter::AddRaw(uint16_t type, uint32_t id, const std::u16string& name, const std::vector<uint8_t>& payload) {
  items_.push_back(Item{type, name.empty() ? id : 0, name, payload});
}

// A given name decides alone and the id is ignored. Named entries are stored with id 0, so the
// empty-name test keeps a lookup of id 0 from matching them.
bool ResWriter::Has(uint16_t type, uint32_t id, const std::u16string& name) const {
  for (const Item& it : items_) {
    if (it.type != type) continue;
    if (name.empty() ? (it.name.empty() && it.id == id)
                     : ResNamesEqual(it.name.data(), (uint32_t)it.name.size(), name.data(), (uint32_t)name.size()))
      return true;
  }
  return false;
}

void ResWriter::AddString(uint32_t id, const std::u16string& text) {
  Out o;
  o.Text(text);
  AddRaw(kResString, id, u"", o.b);
}

void ResWriter::AddDialog(uint32_t id, const ResDialogSpec& d) {
  Out o;
  o.U32(d.style);
  o.U32(d.exStyle);
  o.I16(d.x);
  o.I16(d.y);
  o.I16(d.cx);
  o.I16(d.cy);
  o.U16(d.fontPoint);
  o.U16(d.fontWeight);
  o.Text(d.caption);
  o.Text(d.fontFace);
  o.U16((uint16_t)d.items.size());
  for (const ResDialogItemSpec& it : d.items) {
    o.Text(it.className);
    o.Text(it.text);
    o.U32((uint32_t)it.id);
    o.U32(it.style);
    o.U32(it.exStyle);
    o.I16(it.x);
    o.I16(it.y);
    o.I16(it.cx);
    o.I16(it.cy);
  }
  AddRaw(kResDialog, id, u"", o.b);
}

void ResWriter::AddMenu(uint32_t id, const std::vector<ResMenuItemSpec>& items) {
  Out o;
  MenuItems(o, items);
  AddRaw(kResMenu, id, u"", o.b);
}

void ResWriter::AddMenuBar(uint32_t id, uint32_t menuId, const std::vector<ResMenuBarButtonSpec>& buttons) {
  Out o;
  o.U32(menuId);
  o.U16((uint16_t)buttons.size());
  for (const ResMenuBarButtonSpec& b : buttons) {
    o.U32(b.command);
    o.U16(b.state);
    o.U16(b.style);
    o.I16(b.popup);
    o.Text(b.text);
  }
  AddRaw(kResMenuBar, id, u"", o.b);
}

void ResWriter::AddIcon(uint32_t id, uint16_t width, uint16_t height, const std::u16string& glyph,
                        const std::vector<uint32_t>& pixels) {
  Out o;
  o.U16(width);
  o.U16(height);
  o.Text(glyph);
  // Writes exactly width * height pixels: missing ones become 0, surplus ones are dropped.
  for (size_t i = 0; i < (size_t)width * height; ++i) o.U32(i < pixels.size() ? pixels[i] : 0);
  AddRaw(kResIcon, id, u"", o.b);
}

void ResWriter::AddHtml(const std::u16string& name, const std::string& bytes) {
  // The page has no length prefix; its size stands only in the entry table.
  AddRaw(kResHtml, 0, name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void ResWriter::AddVersion(uint32_t id, const ResVersionSpec& v) {
  Out o;
  for (uint16_t x : v.fileVersion) o.U16(x);
  for (uint16_t x : v.productVersion) o.U16(x);
  o.U16((uint16_t)v.values.size());
  for (const auto& kv : v.values) {
    o.Text(kv.first);
    o.Text(kv.second);
  }
  AddRaw(kResVersion, id, u"", o.b);
}

std::vector<uint8_t> ResWriter::Finish() const {
  Out o;
  o.b.insert(o.b.end(), kResMagic, kResMagic + 4);
  o.U16(kResVersion1);
  o.U16((uint16_t)items_.size());
  o.U32(0);  // total size, set at the end
  o.U32(0);
  // The header before the table is 16 bytes: magic 4, version 2, count 2, total size 4 and a zero
  // field 4.
  size_t table = o.b.size();
  o.b.resize(table + items_.size() * kResEntryBytes);
  std::vector<uint32_t> nameAt(items_.size(), 0);
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].name.empty()) continue;
    nameAt[i] = (uint32_t)o.b.size();
    for (char16_t c : items_[i].name) o.U16((uint16_t)c);
    o.U16(0);
  }
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item& it = items_[i];
    // A payload ending at offset 37 gets one zero byte and the next starts at 38. The padding is
    // not part of the recorded size.
    if (o.b.size() & 1) o.b.push_back(0);
    uint32_t at = (uint32_t)o.b.size();
    o.b.insert(o.b.end(), it.payload.begin(), it.payload.end());
    // Taken only after the insert, since growing the buffer may move it and leave an earlier
    // pointer dangling.
    uint8_t* row = o.b.data() + table + i * kResEntryBytes;
    StoreLe16(row, it.type);
    StoreLe16(row + 2, (uint16_t)it.name.size());
    // This field is the id when the name length is 0, otherwise the offset of the name.
    StoreLe32(row + 4, it.name.empty() ? it.id : nameAt[i]);
    StoreLe32(row + 8, at);
    StoreLe32(row + 12, (uint32_t)it.payload.size());
  }
  StoreLe32(o.b.data() + 8, (uint32_t)o.b.size());
  return o.b;
}
