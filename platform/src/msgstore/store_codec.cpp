// The message store file: header, stores, folders, messages with their properties and
// attachments, and a closing CRC-32. Every count and length is checked against the bytes
// left and the store's bounds before it is used.
#include "msgstore/store_codec.h"

#include <string.h>

#include <set>

#include "msgstore/msgstore_limits.h"
#include "qnzplat/messaging.h"
#include "support/byte_order.h"
#include "support/crc32.h"

namespace {

// Converts the whole store between its in-memory form and the file's bytes, and holds the lookups
// and value conversions used on that form. MsDecode checks the checksum, then walks the bytes once
// through Reader: stores, folders, then messages with their properties and attachments. MsEncode
// must write the same fields in the same order. Both sides apply ValidValue and refuse a repeated
// tag, and each hands over its result only when everything has passed.
const char kMagic[8] = {'Q', 'N', 'Z', 'M', 'S', 'G', 'D', 'B'};
// The magic and five 32-bit words: version, next id and the three counts, 28 bytes in all.
constexpr size_t kHeaderBytes = 8 + 4 * 5;

// Walks a borrowed buffer, which must outlive it. The position never passes the end, so the
// subtraction giving the bytes left cannot wrap.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool U32(uint32_t* v) {
    if (n_ - pos_ < 4) return false;
    *v = LoadLe32(p_ + pos_);
    pos_ += 4;
    return true;
  }
  bool Bytes(uint64_t len, std::string* out) {
    // The length is compared with what is left rather than added to the position, so a huge value
    // cannot overflow.
    if (len > n_ - pos_) return false;
    out->assign((const char*)p_ + pos_, (size_t)len);
    pos_ += (size_t)len;
    return true;
  }
  bool Name(std::u16string* out) {
    uint32_t units;
    std::string b;
    // The stored length counts UTF-16 units, so a name of 3 units takes 6 bytes.
    if (!U32(&units) || units > kMsMaxNameUnits || !Bytes((uint64_t)units * 2, &b)) return false;
    *out = MsBytesWide(b);
    return true;
  }
  size_t left() const { return n_ - pos_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

void PutU32(std::string* out, uint32_t v) {
  uint8_t b[4];
  StoreLe32(b, v);
  out->append((const char*)b, 4);
}

void PutName(std::string* out, const std::u16string& s) {
  PutU32(out, (uint32_t)s.size());
  out->append(MsWideBytes(s));
}

// The list of storable types. Since MsEncode uses it too, one property of another type makes the
// whole save fail.
bool ValidValue(uint32_t tag, const std::string& data) {
  switch (PROP_TYPE(tag)) {
    case PT_LONG:
    case PT_BOOLEAN:
      return data.size() == 4;
    case PT_UNICODE:
      return data.size() % 2 == 0 && data.size() <= kMsMaxValueBytes;
    case PT_BINARY:
      return data.size() <= kMsMaxValueBytes;
    default:
      return false;
  }
}

bool ReadProps(Reader* r, std::vector<MsProp>* props) {
  uint32_t count;
  // A property takes at least 8 bytes, its tag and its length, so a count of 10 needs 80 bytes
  // left before any is read.
  if (!r->U32(&count) || count > kMsMaxProps || (uint64_t)count * 8 > r->left()) return false;
  std::set<uint32_t> seen;
  for (uint32_t i = 0; i < count; ++i) {
    MsProp p;
    uint32_t len;
    if (!r->U32(&p.tag) || !r->U32(&len) || len > kMsMaxValueBytes || !r->Bytes(len, &p.data)) return false;
    if (!ValidValue(p.tag, p.data) || !seen.insert(p.tag).second) return false;
    props->push_back(std::move(p));
  }
  return true;
}

void PutProps(std::string* out, const std::vector<MsProp>& props) {
  PutU32(out, (uint32_t)props.size());
  for (const MsProp& p : props) {
    PutU32(out, p.tag);
    PutU32(out, (uint32_t)p.data.size());
    out->append(p.data);
  }
}

// Applies the rules of ReadProps before writing, so that the properties saved can be read back.
bool PropsFit(const std::vector<MsProp>& props) {
  if (props.size() > kMsMaxProps) return false;
  std::set<uint32_t> seen;
  for (const MsProp& p : props)
    if (!ValidValue(p.tag, p.data) || !seen.insert(p.tag).second) return false;
  return true;
}

}  // namespace

bool MsDecode(const uint8_t* data, size_t size, MsDb* out) {
  // The size test comes first: it keeps the magic, the header and the checksum at the end within
  // the buffer.
  if (size < kHeaderBytes + 4 || size > kMsMaxFileBytes || memcmp(data, kMagic, 8) != 0) return false;
  if (Crc32(data, size - 4) != LoadLe32(data + size - 4)) return false;
  // The reader starts after the magic and stops before the checksum, so nothing may be left when
  // the last message is read.
  Reader r(data + 8, size - 8 - 4);
  uint32_t version, nStores, nFolders, nMessages;
  MsDb db;
  if (!r.U32(&version) || version != kMsVersion || !r.U32(&db.nextId) || !r.U32(&nStores) || !r.U32(&nFolders) ||
      !r.U32(&nMessages))
    return false;
  if (nStores > kMsMaxStores || nFolders > kMsMaxFolders || nMessages > kMsMaxMessages) return false;
  // The smallest record of each kind bounds the counts by the bytes left.
  if ((uint64_t)nStores * 16 + (uint64_t)nFolders * 16 + (uint64_t)nMessages * 24 > r.left()) return false;
  std::set<uint32_t> ids;
  // Ids are unique across stores, folders and messages together. Zero is kept for no parent, and
  // staying below nextId means that the next id handed out is not in use. A passing call also
  // records the id.
  auto freshId = [&](uint32_t id) { return id != 0 && id < db.nextId && ids.insert(id).second; };
  for (uint32_t i = 0; i < nStores; ++i) {
    MsStore s;
    if (!r.U32(&s.id) || !r.U32(&s.supportMask) || !r.U32(&s.subtree) || !r.Name(&s.name) || !freshId(s.id))
      return false;
    db.stores.push_back(std::move(s));
  }
  for (uint32_t i = 0; i < nFolders; ++i) {
    MsFolder f;
    if (!r.U32(&f.id) || !r.U32(&f.store) || !r.U32(&f.parent) || !r.Name(&f.name) || !freshId(f.id)) return false;
    if (!MsFindStore(db, f.store)) return false;
    // Parents come before their children, so the hierarchy has no cycles.
    const MsFolder* parent = f.parent ? MsFindFolder(db, f.parent) : nullptr;
    if (f.parent && (!parent || parent->store != f.store)) return false;
    db.folders.push_back(std::move(f));
  }
  // A store names its top folder, but folders come later in the file, so this link can only be
  // checked now.
  for (const MsStore& s : db.stores) {
    const MsFolder* top = MsFindFolder(db, s.subtree);
    if (!top || top->store != s.id || top->parent != 0) return false;
  }
  for (uint32_t i = 0; i < nMessages; ++i) {
    MsMessage m;
    uint32_t nAttach;
    if (!r.U32(&m.id) || !r.U32(&m.folder) || !r.U32(&m.change) || !r.U32(&m.nextAttach) || !freshId(m.id) ||
        !MsFindFolder(db, m.folder) || !ReadProps(&r, &m.props) || !r.U32(&nAttach) || nAttach > kMsMaxAttachments ||
        (uint64_t)nAttach * 8 > r.left())
      return false;
    std::set<uint32_t> nums;
    for (uint32_t a = 0; a < nAttach; ++a) {
      MsAttach at;
      // Numbers must lie below nextAttach, so the next attachment added cannot take one in use.
      if (!r.U32(&at.num) || at.num >= m.nextAttach || !nums.insert(at.num).second || !ReadProps(&r, &at.props))
        return false;
      m.attachments.push_back(std::move(at));
    }
    db.messages.push_back(std::move(m));
  }
  if (r.left() != 0) return false;
  *out = std::move(db);
  return true;
}

bool MsEncode(const MsDb& db, std::string* out) {
  // Ids, links and folder order are not checked here. Whoever changes the store must keep the
  // rules MsDecode enforces, such as a folder standing after its parent.
  if (db.stores.size() > kMsMaxStores || db.folders.size() > kMsMaxFolders || db.messages.size() > kMsMaxMessages)
    return false;
  std::string b(kMagic, 8);
  PutU32(&b, kMsVersion);
  PutU32(&b, db.nextId);
  PutU32(&b, (uint32_t)db.stores.size());
  PutU32(&b, (uint32_t)db.folders.size());
  PutU32(&b, (uint32_t)db.messages.size());
  for (const MsStore& s : db.stores) {
    if (s.name.size() > kMsMaxNameUnits) return false;
    PutU32(&b, s.id);
    PutU32(&b, s.supportMask);
    PutU32(&b, s.subtree);
    PutName(&b, s.name);
  }
  for (const MsFolder& f : db.folders) {
    if (f.name.size() > kMsMaxNameUnits) return false;
    PutU32(&b, f.id);
    PutU32(&b, f.store);
    PutU32(&b, f.parent);
    PutName(&b, f.name);
  }
  for (const MsMessage& m : db.messages) {
    if (!PropsFit(m.props) || m.attachments.size() > kMsMaxAttachments) return false;
    PutU32(&b, m.id);
    PutU32(&b, m.folder);
    PutU32(&b, m.change);
    PutU32(&b, m.nextAttach);
    PutProps(&b, m.props);
    PutU32(&b, (uint32_t)m.attachments.size());
    for (const MsAttach& a : m.attachments) {
      if (!PropsFit(a.props)) return false;
      PutU32(&b, a.num);
      PutProps(&b, a.props);
    }
    // Checked after each message, so an oversized store is given up early instead of being built
    // to its end.
    if (b.size() > kMsMaxFileBytes) return false;
  }
  // Leaves room for the four checksum bytes.
  if (b.size() + 4 > kMsMaxFileBytes) return false;
  // The checksum is computed before PutU32 appends it, so it covers everything in front of itself,
  // magic included.
  PutU32(&b, Crc32((const uint8_t*)b.data(), b.size()));
  *out = std::move(b);
  return true;
}

// Ids run on through both stores: SMS is 1, its top folder 2 and its folders 3 to 7; Mail is 8,
// its top folder 9 and its folders 10 to 14. The next id is then 15.
MsDb MsDefaultDb() {
  static const char16_t* const kStores[] = {u"SMS", u"Mail"};
  static const char16_t* const kFolders[] = {u"Inbox", u"Outbox", u"Sent Items", u"Deleted Items", u"Drafts"};
  MsDb db;
  for (const char16_t* name : kStores) {
    MsStore s;
    s.id = db.nextId++;
    s.name = name;
    s.supportMask = 0x00040000;  // texts are held as UTF-16
    MsFolder top;
    top.id = db.nextId++;
    top.store = s.id;
    top.name = u"Top of Store";
    // Must be set before the store is copied into the list below.
    s.subtree = top.id;
    db.stores.push_back(s);
    db.folders.push_back(top);
    for (const char16_t* fname : kFolders) {
      MsFolder f;
      f.id = db.nextId++;
      f.store = s.id;
      f.parent = top.id;
      f.name = fname;
      db.folders.push_back(f);
    }
  }
  return db;
}

// Matches the whole tag, unlike MsPutProp and MsRemoveProp, which compare only the property id.
// The pointer goes into the vector and lasts until that is changed.
const MsProp* MsFindProp(const std::vector<MsProp>& props, uint32_t tag) {
  for (const MsProp& p : props)
    if (p.tag == tag) return &p;
  return nullptr;
}

void MsPutProp(std::vector<MsProp>* props, uint32_t tag, const std::string& data) {
  for (MsProp& p : *props) {
    // One value per property id: a value of another type replaces it.
    if (PROP_ID(p.tag) == PROP_ID(tag)) {
      // Replacing in place keeps the property's position in the list.
      p.tag = tag;
      p.data = data;
      return;
    }
  }
  props->push_back(MsProp{tag, data});
}

// The type in the tag does not matter; false means that no property had the id.
bool MsRemoveProp(std::vector<MsProp>* props, uint32_t tag) {
  for (size_t i = 0; i < props->size(); ++i) {
    if (PROP_ID((*props)[i].tag) == PROP_ID(tag)) {
      props->erase(props->begin() + (long)i);
      return true;
    }
  }
  return false;
}

// Gives a pointer into the list for changing the message in place; adding or removing messages can
// invalidate it.
MsMessage* MsFindMessage(MsDb* db, uint32_t id) {
  for (MsMessage& m : db->messages)
    if (m.id == id) return &m;
  return nullptr;
}

const MsMessage* MsFindMessage(const MsDb& db, uint32_t id) {
  for (const MsMessage& m : db.messages)
    if (m.id == id) return &m;
  return nullptr;
}

const MsFolder* MsFindFolder(const MsDb& db, uint32_t id) {
  for (const MsFolder& f : db.folders)
    if (f.id == id) return &f;
  return nullptr;
}

const MsStore* MsFindStore(const MsDb& db, uint32_t id) {
  for (const MsStore& s : db.stores)
    if (s.id == id) return &s;
  return nullptr;
}

std::string MsWideBytes(const std::u16string& s) {
  std::string b;
  b.reserve(s.size() * 2);
  // The low byte goes first whatever the machine's own order: 0x0041 becomes 41 00.
  for (char16_t c : s) {
    b.push_back((char)(c & 0xFF));
    b.push_back((char)(c >> 8));
  }
  return b;
}

std::u16string MsBytesWide(const std::string& b) {
  std::u16string s;
  s.reserve(b.size() / 2);
  // The casts stop a byte such as E9 from being sign-extended into the high half: E9 00 gives
  // 0x00E9. An odd last byte is dropped.
  for (size_t i = 0; i + 1 < b.size(); i += 2) s.push_back((char16_t)((uint8_t)b[i] | (uint8_t)b[i + 1] << 8));
  return s;
}

std::string MsLongBytes(uint32_t v) {
  uint8_t b[4];
  StoreLe32(b, v);
  return std::string((const char*)b, 4);
}

// A value of any other size reads as 0, which the caller cannot tell from a stored 0.
uint32_t MsBytesLong(const std::string& b) { return b.size() == 4 ? LoadLe32((const uint8_t*)b.data()) : 0; }
