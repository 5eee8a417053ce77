// Entry ids and the property values handed to callers: projection on asked-for tags and
// packing into one freeable buffer; the buffer calls.
#include "msgstore/msgstore_internal.h"

#include <stdlib.h>
#include <string.h>

#include "msgstore/msgstore_limits.h"
#include "support/byte_order.h"

namespace {
// Turns the store's ids and property bytes into the buffers MAPI callers hold, and reads entry ids
// back. MsProject picks the values and MsAllocValues packs them with their texts into one block,
// so a single MAPIFreeBuffer releases them. A row set holds a separate block for each row, which
// is why it needs FreeProws.
const uint8_t kTag[4] = {'Q', 'M', 'S', 'E'};

// Rounds up to a multiple of 8: 1 gives 8, 8 stays 8, 13 gives 16.
size_t Align8(size_t n) { return (n + 7) & ~(size_t)7; }
}  // namespace

std::string MsEntryId(uint32_t objType, uint32_t id) {
  uint8_t b[kMsEntryIdBytes] = {0};
  memcpy(b + 4, kTag, 4);
  StoreLe32(b + 8, objType);
  StoreLe32(b + 12, id);
  return std::string((const char*)b, sizeof b);
}

bool MsParseEntryId(ULONG cb, const ENTRYID* eid, uint32_t* objType, uint32_t* id) {
  if (!eid || cb != kMsEntryIdBytes) return false;
  const uint8_t* b = (const uint8_t*)eid;
  if (memcmp(b + 4, kTag, 4) != 0) return false;
  *objType = LoadLe32(b + 8);
  *id = LoadLe32(b + 12);
  // Id 0 is never given to an object. Success says only that the form is right, not that the
  // object exists.
  return *id != 0;
}

std::vector<MsProp> MsProject(const std::vector<MsProp>& have, const SPropTagArray* tags, bool* missing) {
  *missing = false;
  if (!tags) return have;
  std::vector<MsProp> out;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    ULONG want = tags->aulPropTag[i];
    const MsProp* found = nullptr;
    for (const MsProp& p : have) {
      // PT_UNSPECIFIED accepts any stored type, and the result then carries the stored tag, which
      // tells the caller the real type.
      if (PROP_ID(p.tag) == PROP_ID(want) &&
          (PROP_TYPE(want) == PT_UNSPECIFIED || PROP_TYPE(want) == PROP_TYPE(p.tag))) {
        found = &p;
        break;
      }
    }
    if (found) {
      out.push_back(*found);
    } else {
      *missing = true;
      // The error value takes the missing one's place, so result i answers tag i.
      out.push_back(MsProp{CHANGE_PROP_TYPE(want, PT_ERROR), MsLongBytes((uint32_t)MAPI_E_NOT_FOUND)});
    }
  }
  return out;
}

LPSPropValue MsAllocValues(const std::vector<MsProp>& values) {
  size_t head = Align8(sizeof(SPropValue) * (values.empty() ? 1 : values.size()));
  size_t size = head;
  for (const MsProp& p : values) {
    // Two extra bytes hold the terminating zero: a text of 10 bytes takes 16. The extra byte for
    // binary keeps the pointer of an empty value inside the block.
    if (PROP_TYPE(p.tag) == PT_UNICODE) size += Align8(p.data.size() + 2);
    if (PROP_TYPE(p.tag) == PT_BINARY) size += Align8(p.data.size() + 1);
  }
  LPVOID block = nullptr;
  if (size > 0xFFFFFFFFull || MAPIAllocateBuffer((ULONG)size, &block) != S_OK) return nullptr;
  // The zeros also serve as the text terminators, which are not written separately below.
  memset(block, 0, size);
  LPSPropValue v = (LPSPropValue)block;
  // Texts and bytes follow the array of values. Each step below must match the amount added to
  // size above, or the copies would run past the block.
  uint8_t* extra = (uint8_t*)block + head;
  for (size_t i = 0; i < values.size(); ++i) {
    const MsProp& p = values[i];
    v[i].ulPropTag = p.tag;
    switch (PROP_TYPE(p.tag)) {
      case PT_UNICODE:
        memcpy(extra, p.data.data(), p.data.size());  // the two zero bytes after it end the text
        v[i].Value.lpszW = (LPWSTR)extra;
        extra += Align8(p.data.size() + 2);
        break;
      case PT_BINARY:
        memcpy(extra, p.data.data(), p.data.size());
        v[i].Value.bin.cb = (ULONG)p.data.size();
        v[i].Value.bin.lpb = extra;
        extra += Align8(p.data.size() + 1);
        break;
      case PT_BOOLEAN:
        v[i].Value.b = MsBytesLong(p.data) != 0;
        break;
      default:  // PT_LONG, PT_ERROR
        v[i].Value.l = (LONG)MsBytesLong(p.data);
        break;
    }
  }
  return v;
}

SCODE MAPIAllocateBuffer(ULONG size, LPVOID* out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = malloc(size ? size : 1);
  return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

ULONG MAPIFreeBuffer(LPVOID buffer) {
  free(buffer);
  return 0;
}

void FreeProws(LPSRowSet rows) {
  if (!rows) return;
  // The row blocks go first, because their pointers are stored in the set itself.
  for (ULONG i = 0; i < rows->cRows; ++i) MAPIFreeBuffer(rows->aRow[i].lpProps);
  MAPIFreeBuffer(rows);
}
