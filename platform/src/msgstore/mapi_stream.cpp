// Streams over one text or binary property. The stream works on its own copy; Commit hands
// the bytes to the message or attachment, which keeps them until its SaveChanges.
#include "msgstore/mapi_objects.h"

#include <string.h>

#include "msgstore/msgstore_limits.h"

namespace {

// Gives callers a seekable byte stream over a private copy of one property value. MsOpenStream
// checks the request and copies the stored bytes in; Read, Write, Seek and SetSize then work on
// that copy and share one position. The owner sees nothing until Commit hands over the whole
// buffer, so releasing the stream without it drops what was written.
class MsStream final : public MsObj<IStream> {
 public:
  MsStream(MsPropOwner* owner, ULONG tag, std::string data, bool writable)
      : owner_(owner), tag_(tag), data_(std::move(data)), writable_(writable) {
    // The owner is kept as a bare pointer, so this reference keeps it alive for Commit until the
    // destructor gives it back.
    owner_->MsSelf()->AddRef();
  }
  ~MsStream() override { owner_->MsSelf()->Release(); }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (!MsIidIn(&iid, {&IID_IUnknown, &IID_IStream})) return *out = nullptr, E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }

  HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
    if (!pv && cb) return E_POINTER;
    // Seek and SetSize can leave the position past the end, where the subtraction would wrap; that
    // counts as nothing left. With 10 bytes, position 8 and cb 5, two bytes are read. The end
    // shows only as a short count, still with S_OK.
    size_t n = pos_ < data_.size() ? data_.size() - pos_ : 0;
    if (cb < n) n = cb;
    if (n) memcpy(pv, data_.data() + pos_, n);
    pos_ += n;
    if (read) *read = (ULONG)n;
    return S_OK;
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
    if (written) *written = 0;
    if (!writable_) return STG_E_ACCESSDENIED;
    if (!pv && cb) return E_POINTER;
    // A write that would pass the bound is refused whole, with nothing stored and the position
    // unmoved.
    if ((uint64_t)pos_ + cb > kMsMaxValueBytes) return STG_E_MEDIUMFULL;
    // A write beyond the end fills the gap with zeros: 4 bytes held, position 10 and cb 2 give 12
    // bytes, of which 4 to 9 are zero.
    if (pos_ + cb > data_.size()) data_.resize(pos_ + cb, '\0');
    if (cb) memcpy(&data_[pos_], pv, cb);
    pos_ += cb;
    if (written) *written = cb;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
    int64_t base;
    if (origin == STREAM_SEEK_SET)
      base = 0;
    else if (origin == STREAM_SEEK_CUR)
      base = (int64_t)pos_;
    else if (origin == STREAM_SEEK_END)
      base = (int64_t)data_.size();
    else
      return STG_E_INVALIDFUNCTION;
    // Both within the value bound, so the sum cannot overflow.
    if (move.QuadPart < -(int64_t)kMsMaxValueBytes || move.QuadPart > (int64_t)kMsMaxValueBytes)
      return STG_E_INVALIDFUNCTION;
    int64_t to = base + move.QuadPart;
    if (to < 0 || to > (int64_t)kMsMaxValueBytes) return STG_E_INVALIDFUNCTION;
    pos_ = (size_t)to;
    if (newPos) newPos->QuadPart = (ULONGLONG)to;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (!writable_) return STG_E_ACCESSDENIED;
    if (size.QuadPart > kMsMaxValueBytes) return STG_E_MEDIUMFULL;
    // The position stays put even when the data shrinks below it.
    data_.resize((size_t)size.QuadPart, '\0');
    return S_OK;
  }

  HRESULT Commit(DWORD) override {
    if (!writable_) return STG_E_ACCESSDENIED;
    // A text property holds whole UTF-16 units.
    if (PROP_TYPE(tag_) == PT_UNICODE && data_.size() % 2) return STG_E_INVALIDFUNCTION;
    return owner_->MsCommitProp(tag_, data_);
  }

  HRESULT Stat(STATSTG* st, DWORD) override {
    if (!st) return E_POINTER;
    memset(st, 0, sizeof *st);
    st->type = 2;  // a stream
    st->cbSize.QuadPart = data_.size();
    st->grfMode = writable_ ? STGM_READWRITE : STGM_READ;
    return S_OK;
  }

 private:
  MsPropOwner* owner_;
  ULONG tag_;
  std::string data_;
  bool writable_;
  size_t pos_ = 0;
};

}  // namespace

HRESULT MsOpenStream(MsPropOwner* owner, const std::vector<MsProp>& props, ULONG tag, LPCIID iid, ULONG options,
                     ULONG flags, LPUNKNOWN* out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (!iid || !MsIidIn(iid, {&IID_IStream})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  if (PROP_TYPE(tag) != PT_UNICODE && PROP_TYPE(tag) != PT_BINARY) return MAPI_E_NO_SUPPORT;
  // STGM_READ is zero and has no bit to test, so a stream is read-only unless either argument asks
  // for writing.
  bool write = (flags & (MAPI_MODIFY | MAPI_CREATE)) || (options & (STGM_WRITE | STGM_READWRITE));
  if (write && !owner->MsWritable()) return MAPI_E_NO_ACCESS;
  // The match is on the whole tag, type included. An existing value is loaded even with
  // MAPI_CREATE, so a shorter replacement needs SetSize to lose the old tail.
  const MsProp* p = MsFindProp(props, tag);
  if (!p && !(flags & MAPI_CREATE)) return MAPI_E_NOT_FOUND;
  *out = new MsStream(owner, tag, p ? p->data : std::string(), write);
  return S_OK;
}
