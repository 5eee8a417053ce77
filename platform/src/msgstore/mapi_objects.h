// The store's object classes share these: the counted base, property get/set over a value
// list, tables, streams over one property, and opening objects by entry id.
#pragma once
#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

#include "msgstore/store_codec.h"
#include "qnzplat/messaging.h"

bool MsIidIn(LPCIID iid, std::initializer_list<const IID*> iids);

template <class I>
class MsObj : public I {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  virtual ~MsObj() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// What a stream hands its committed bytes to: a message or an attachment.
class MsPropOwner {
 public:
  virtual bool MsWritable() const = 0;
  virtual HRESULT MsCommitProp(uint32_t tag, const std::string& data) = 0;
  virtual IUnknown* MsSelf() = 0;

 protected:
  ~MsPropOwner() = default;
};

HRESULT MsGetProps(const std::vector<MsProp>& all, LPSPropTagArray tags, ULONG* count, LPSPropValue* out);
// Sets values into props; computed tags and bad values become problems. The caller checks
// that the object is writable.
HRESULT MsSetProps(std::vector<MsProp>* props, const std::vector<ULONG>& computed, ULONG n, LPSPropValue values,
                   LPSPropProblemArray* problems);
HRESULT MsDeleteProps(std::vector<MsProp>* props, LPSPropTagArray tags, LPSPropProblemArray* problems);

// A table over a snapshot of rows.
IMAPITable* MsNewTable(std::vector<std::vector<MsProp>> rows, std::vector<ULONG> columns);
// A stream over one property of owner (whose current values are props).
HRESULT MsOpenStream(MsPropOwner* owner, const std::vector<MsProp>& props, ULONG tag, LPCIID iid, ULONG options,
                     ULONG flags, LPUNKNOWN* out);

// A message object over a copy of m; new ones join the store at their first save.
IMessage* MsNewMessage(const MsMessage& m, bool isNew, bool writable);
// Values a contents table row of m holds (no body or raw content).
std::vector<MsProp> MsMessageRow(const MsMessage& m);
// A store, folder or message by its entry id (null: the top folder of defaultStore).
HRESULT MsOpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG* objType, LPUNKNOWN* out,
                    uint32_t defaultStore);
