// Messages and attachments. Each object works on its own copy: an attachment's SaveChanges
// hands its copy to its message, the message's SaveChanges writes its copy (attachments
// included) into the store and notifies the sinks. A save without KEEP_OPEN_READWRITE leaves
// the object read-only.
#include "msgstore/mapi_objects.h"

#include "msgstore/msgstore_internal.h"
#include "msgstore/msgstore_limits.h"
#include "msgstore/store_file.h"


namespace {

const std::vector<ULONG> kMessageComputed = {PR_ENTRYID, PR_OBJECT_TYPE, PR_PARENT_ENTRYID, PR_MESSAGE_SIZE};
const std::vector<ULONG> kAttachComputed = {PR_ATTACH_NUM, PR_OBJECT_TYPE, PR_ATTACH_SIZE};

// Counts value bytes only, not tags, and in 64 bits so that many large values cannot wrap the sum.
uint64_t ValueBytes(const std::vector<MsProp>& props) {
  uint64_t n = 0;
  for (const MsProp& p : props) n += p.data.size();
  return n;
}

// With withData false the content bytes are left out, which keeps attachment table rows small, but
// PR_ATTACH_SIZE still comes from the full list: 10 bytes of data give a row with size 10 and no
// data.
std::vector<MsProp> AttachValues(const MsAttach& a, bool withData) {
  std::vector<MsProp> v;
  for (const MsProp& p : a.props)
    if (withData || p.tag != PR_ATTACH_DATA_BIN) v.push_back(p);
  const MsProp* data = MsFindProp(a.props, PR_ATTACH_DATA_BIN);
  v.push_back(MsProp{PR_ATTACH_NUM, MsLongBytes(a.num)});
  v.push_back(MsProp{PR_OBJECT_TYPE, MsLongBytes(MAPI_ATTACH)});
  v.push_back(MsProp{PR_ATTACH_SIZE, MsLongBytes(data ? (uint32_t)data->data.size() : 0)});
  return v;
}

std::vector<MsProp> MessageComputed(const MsMessage& m) {
  std::vector<MsProp> v;
  // A message with id 0 has not been saved yet, so it shows no entry id that a caller could try to
  // open.
  if (m.id) v.push_back(MsProp{PR_ENTRYID, MsEntryId(MAPI_MESSAGE, m.id)});
  v.push_back(MsProp{PR_OBJECT_TYPE, MsLongBytes(MAPI_MESSAGE)});
  v.push_back(MsProp{PR_PARENT_ENTRYID, MsEntryId(MAPI_FOLDER, m.folder)});
  // The size covers the message's own values and those of its attachments. It is capped at
  // 0x7FFFFFFF because the property is a signed 32-bit long: 0x80000000 bytes would otherwise read
  // as negative.
  uint64_t size = ValueBytes(m.props);
  for (const MsAttach& a : m.attachments) size += ValueBytes(a.props);
  v.push_back(MsProp{PR_MESSAGE_SIZE, MsLongBytes(size > 0x7FFFFFFF ? 0x7FFFFFFF : (uint32_t)size)});
  return v;
}

class MsMessageObj;

class MsAttachObj final : public MsObj<IAttach>, public MsPropOwner {
 public:
  MsAttachObj(MsMessageObj* parent, MsAttach a, bool isNew, bool writable);
  ~MsAttachObj() override;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (!MsIidIn(&iid, {&IID_IUnknown, &IID_IMAPIProp, &IID_IAttachment})) return *out = nullptr, E_NOINTERFACE;
    AddRef();
    *out = static_cast<IAttach*>(this);
    return S_OK;
  }
  HRESULT GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* out) override {
    return MsGetProps(AttachValues(a_, true), tags, count, out);
  }
  HRESULT SetProps(ULONG n, LPSPropValue v, LPSPropProblemArray* problems) override {
    if (!writable_) return MAPI_E_NO_ACCESS;
    return MsSetProps(&a_.props, kAttachComputed, n, v, problems);
  }
  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override {
    if (!writable_) return MAPI_E_NO_ACCESS;
    return MsDeleteProps(&a_.props, tags, problems);
  }
  HRESULT SaveChanges(ULONG flags) override;
  HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN* out) override {
    return MsOpenStream(this, a_.props, tag, iid, options, flags, out);
  }

  bool MsWritable() const override { return writable_; }
  // Takes the bytes a stream commits. Write access is tested here again because a save may have
  // made the object read-only since the stream was opened. At the property limit an existing tag
  // can still be replaced.
  HRESULT MsCommitProp(uint32_t tag, const std::string& data) override {
    if (!writable_) return STG_E_ACCESSDENIED;
    if (!MsFindProp(a_.props, tag) && a_.props.size() >= kMsMaxProps) return STG_E_MEDIUMFULL;
    MsPutProp(&a_.props, tag, data);
    return S_OK;
  }
  IUnknown* MsSelf() override { return static_cast<IAttach*>(this); }

 private:
  // Counted reference, taken in the constructor and released in the destructor: the message stays
  // alive while an attachment object can still save into it. The message keeps no pointer back, so
  // there is no cycle.
  MsMessageObj* parent_;
  MsAttach a_;
  // True until the first accepted save; it decides whether a number missing from the message means
  // "join" or "deleted".
  bool isNew_;
  bool writable_;
};

class MsMessageObj final : public MsObj<IMessage>, public MsPropOwner {
 public:
  MsMessageObj(const MsMessage& m, bool isNew, bool writable) : m_(m), isNew_(isNew), writable_(writable) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (!MsIidIn(&iid, {&IID_IUnknown, &IID_IMAPIProp, &IID_IMessage})) return *out = nullptr, E_NOINTERFACE;
    AddRef();
    *out = static_cast<IMessage*>(this);
    return S_OK;
  }
  HRESULT GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* out) override {
    std::vector<MsProp> all = m_.props;
    for (MsProp& p : MessageComputed(m_)) all.push_back(std::move(p));
    return MsGetProps(all, tags, count, out);
  }
  HRESULT SetProps(ULONG n, LPSPropValue v, LPSPropProblemArray* problems) override {
    if (!writable_) return MAPI_E_NO_ACCESS;
    return MsSetProps(&m_.props, kMessageComputed, n, v, problems);
  }
  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override {
    if (!writable_) return MAPI_E_NO_ACCESS;
    return MsDeleteProps(&m_.props, tags, problems);
  }
  HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN* out) override {
    return MsOpenStream(this, m_.props, tag, iid, options, flags, out);
  }

  HRESULT SaveChanges(ULONG flags) override {
    if (!writable_) return MAPI_E_NO_ACCESS;
    // The update changes this copy; m_ is replaced only after success, so a failed save leaves the
    // object as it was and it can be tried again.
    MsMessage saved = m_;
    HRESULT hr = MsUpdate([&](MsDb* db) -> HRESULT {
      if (isNew_) {
        // The folder may have gone since the message was created, so it is looked up at save time,
        // inside the same update that adds the message.
        const MsFolder* f = MsFindFolder(*db, saved.folder);
        if (!f) return MAPI_E_NOT_FOUND;
        // An id of 0xFFFFFFFF is refused before use so the counter cannot wrap to 0, the id that
        // means unsaved.
        if (db->messages.size() >= kMsMaxMessages || db->nextId == 0xFFFFFFFFu) return MAPI_E_TOO_BIG;
        saved.id = db->nextId++;
        saved.change = 1;
        db->messages.push_back(saved);
        return S_OK;
      }
      MsMessage* have = MsFindMessage(db, saved.id);
      if (!have) return MAPI_E_OBJECT_DELETED;
      // Another writer saved this message since it was opened: its change is not lost
      // silently.
      if (have->change != saved.change && !(flags & FORCE_SAVE)) return MAPI_E_OBJECT_CHANGED;
      // Opened at change 4 while the store is now at 5: a plain save fails, and one with
      // FORCE_SAVE writes 6, replacing the whole message. A third object still holding 5 then
      // fails in its turn.
      saved.change = have->change + 1;
      // The folder comes from the store, so saving an old copy does not move the message back.
      saved.folder = have->folder;
      *have = saved;
      return S_OK;
    });
    if (hr != S_OK) return hr;
    bool created = isNew_;
    m_ = saved;
    isNew_ = false;
    if (!(flags & KEEP_OPEN_READWRITE)) writable_ = false;
    MsNotify(created ? fnevObjectCreated : fnevObjectModified, MAPI_MESSAGE, m_.id, m_.folder);
    return S_OK;
  }

  HRESULT GetAttachmentTable(ULONG, LPMAPITABLE* table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    std::vector<std::vector<MsProp>> rows;
    for (const MsAttach& a : m_.attachments) rows.push_back(AttachValues(a, false));
    *table = MsNewTable(std::move(rows), {PR_ATTACH_NUM, PR_ATTACH_FILENAME_W, PR_ATTACH_SIZE});
    return S_OK;
  }

  HRESULT OpenAttach(ULONG num, LPCIID iid, ULONG flags, LPATTACH* out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (iid && !MsIidIn(iid, {&IID_IAttachment, &IID_IMAPIProp, &IID_IUnknown}))
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    // MAPI_MODIFY is only a demand: without it the attachment still takes the message's own
    // access.
    if ((flags & MAPI_MODIFY) && !writable_) return MAPI_E_NO_ACCESS;
    for (const MsAttach& a : m_.attachments) {
      if (a.num == num) {
        *out = new MsAttachObj(this, a, false, writable_);
        return S_OK;
      }
    }
    return MAPI_E_NOT_FOUND;
  }

  HRESULT CreateAttach(LPCIID iid, ULONG, ULONG* num, LPATTACH* out) override {
    if (!out || !num) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (iid && !MsIidIn(iid, {&IID_IAttachment, &IID_IMAPIProp, &IID_IUnknown}))
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    if (!writable_) return MAPI_E_NO_ACCESS;
    if (m_.attachments.size() >= kMsMaxAttachments || m_.nextAttach == 0xFFFFFFFFu) return MAPI_E_TOO_BIG;
    MsAttach a;
    // Numbers are not reused: if nextAttach is 3, this one gets 3 and the next 4, even if this one
    // is deleted or never saved. The attachment joins the list only at its own SaveChanges.
    a.num = m_.nextAttach++;
    *num = a.num;
    *out = new MsAttachObj(this, a, true, true);
    return S_OK;
  }

  // An attachment object still open on the removed number gets MAPI_E_OBJECT_DELETED when it
  // saves.
  HRESULT DeleteAttach(ULONG num, ULONG_PTR, LPVOID, ULONG) override {
    if (!writable_) return MAPI_E_NO_ACCESS;
    for (size_t i = 0; i < m_.attachments.size(); ++i) {
      if (m_.attachments[i].num == num) {
        m_.attachments.erase(m_.attachments.begin() + (long)i);
        return S_OK;
      }
    }
    return MAPI_E_NOT_FOUND;
  }

  bool MsWritable() const override { return writable_; }
  HRESULT MsCommitProp(uint32_t tag, const std::string& data) override {
    if (!writable_) return STG_E_ACCESSDENIED;
    if (!MsFindProp(m_.props, tag) && m_.props.size() >= kMsMaxProps) return STG_E_MEDIUMFULL;
    MsPutProp(&m_.props, tag, data);
    return S_OK;
  }
  IUnknown* MsSelf() override { return static_cast<IMessage*>(this); }

  // An attachment's save: its copy replaces the message's (or joins it when new).
  HRESULT PutAttach(const MsAttach& a, bool isNew) {
    // The message may have become read-only after the attachment was opened, so its own state is
    // tested as well as the attachment's.
    if (!writable_) return MAPI_E_NO_ACCESS;
    for (MsAttach& have : m_.attachments) {
      if (have.num == a.num) {
        have = a;
        return S_OK;
      }
    }
    if (!isNew) return MAPI_E_OBJECT_DELETED;  // deleted from the message since it was opened
    // CreateAttach tested the limit, but several created attachments may be waiting to save; with
    // one place left, only the first gets in.
    if (m_.attachments.size() >= kMsMaxAttachments) return MAPI_E_TOO_BIG;
    m_.attachments.push_back(a);
    return S_OK;
  }

 private:
  MsMessage m_;
  bool isNew_;
  bool writable_;
};

MsAttachObj::MsAttachObj(MsMessageObj* parent, MsAttach a, bool isNew, bool writable)
    : parent_(parent), a_(std::move(a)), isNew_(isNew), writable_(writable) {
  parent_->AddRef();
}

MsAttachObj::~MsAttachObj() { parent_->Release(); }

HRESULT MsAttachObj::SaveChanges(ULONG flags) {
  if (!writable_) return MAPI_E_NO_ACCESS;
  HRESULT hr = parent_->PutAttach(a_, isNew_);
  if (hr != S_OK) return hr;
  isNew_ = false;
  if (!(flags & KEEP_OPEN_READWRITE)) writable_ = false;
  return S_OK;
}

}  // namespace

IMessage* MsNewMessage(const MsMessage& m, bool isNew, bool writable) { return new MsMessageObj(m, isNew, writable); }

// The size in the row still counts the body and raw content left out here, since MessageComputed
// reads the whole message.
std::vector<MsProp> MsMessageRow(const MsMessage& m) {
  std::vector<MsProp> v;
  for (const MsProp& p : m.props)
    if (p.tag != PR_BODY_W && p.tag != PR_CONTENT_RAW_BIN) v.push_back(p);
  for (MsProp& p : MessageComputed(m)) v.push_back(std::move(p));
  return v;
}
