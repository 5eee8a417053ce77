// Logon and the session, stores and folders: the store table, the top folder, hierarchy
// and contents tables, new messages, and opening any object by entry id.
#include "msgstore/mapi_objects.h"

#include <mutex>

#include "msgstore/msgstore_internal.h"
#include "msgstore/store_file.h"
#include "qnzplat/device.h"

namespace {

std::mutex g_initLock;
// Balances MAPIInitialize with MAPIUninitialize for the whole process. Only MAPILogonEx tests it
// before going on, so a session already open does not notice when it drops to 0.
int g_initCount = 0;

std::vector<MsProp> StoreValues(const MsStore& s) {
  return {MsProp{PR_DISPLAY_NAME_W, MsWideBytes(s.name)}, MsProp{PR_ENTRYID, MsEntryId(MAPI_STORE, s.id)},
          MsProp{PR_STORE_SUPPORT_MASK, MsLongBytes(s.supportMask)},
          MsProp{PR_IPM_SUBTREE_ENTRYID, MsEntryId(MAPI_FOLDER, s.subtree)},
          MsProp{PR_OBJECT_TYPE, MsLongBytes(MAPI_STORE)}};
}

std::vector<MsProp> FolderValues(const MsFolder& f) {
  std::vector<MsProp> v = {MsProp{PR_DISPLAY_NAME_W, MsWideBytes(f.name)},
                           MsProp{PR_ENTRYID, MsEntryId(MAPI_FOLDER, f.id)},
                           MsProp{PR_OBJECT_TYPE, MsLongBytes(MAPI_FOLDER)}};
  // A folder with parent 0 is a top one and has no parent entry id; asking for it there is
  // reported as missing rather than as folder 0.
  if (f.parent) v.push_back(MsProp{PR_PARENT_ENTRYID, MsEntryId(MAPI_FOLDER, f.parent)});
  return v;
}

// Folders and stores are fixed: their properties cannot be set.
template <class I>
class MsFixedProps : public MsObj<I> {
 public:
  // The problems pointer is cleared although nothing is tried, so a caller that frees it
  // afterwards does not free a stray one.
  HRESULT SetProps(ULONG, LPSPropValue, LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    return MAPI_E_NO_ACCESS;
  }
  HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    return MAPI_E_NO_ACCESS;
  }
  // Succeeds because nothing can have been changed, so there is nothing to write.
  HRESULT SaveChanges(ULONG) override { return S_OK; }
  HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN* out) override {
    if (out) *out = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
};

class MsFolderObj final : public MsFixedProps<IMAPIFolder> {
 public:
  // Keeps a copy of the folder: GetProps answers from it, while the two table methods load the
  // store again and use only its id.
  explicit MsFolderObj(const MsFolder& f) : f_(f) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (!MsIidIn(&iid, {&IID_IUnknown, &IID_IMAPIProp, &IID_IMAPIFolder})) return *out = nullptr, E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  HRESULT GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* out) override {
    return MsGetProps(FolderValues(f_), tags, count, out);
  }
  HRESULT GetContentsTable(ULONG, LPMAPITABLE* table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    // Keeps the loaded snapshot alive while db refers to it; without it the reference could
    // dangle. The rows are copies, so the table can outlive it.
    std::shared_ptr<const MsDb> held;
    HRESULT hr = MsLoad(&held);
    if (hr != S_OK) return hr;
    const MsDb& db = *held;
    std::vector<std::vector<MsProp>> rows;
    for (const MsMessage& m : db.messages)
      if (m.folder == f_.id) rows.push_back(MsMessageRow(m));
    *table = MsNewTable(std::move(rows), {PR_ENTRYID, PR_MESSAGE_CLASS_W, PR_SUBJECT_W, PR_SENDER_NAME_W});
    return S_OK;
  }
  // The direct subfolders.
  HRESULT GetHierarchyTable(ULONG, LPMAPITABLE* table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    std::shared_ptr<const MsDb> held;
    HRESULT hr = MsLoad(&held);
    if (hr != S_OK) return hr;
    const MsDb& db = *held;
    std::vector<std::vector<MsProp>> rows;
    for (const MsFolder& f : db.folders)
      if (f.parent == f_.id) rows.push_back(FolderValues(f));
    *table = MsNewTable(std::move(rows), {PR_ENTRYID, PR_DISPLAY_NAME_W});
    return S_OK;
  }
  HRESULT OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) override {
    // A null id means this folder itself. The same object is returned with one more reference,
    // without a store load or an interface check.
    if (!eid) {
      if (!out) return MAPI_E_INVALID_PARAMETER;
      AddRef();
      *out = static_cast<IMAPIFolder*>(this);
      if (type) *type = MAPI_FOLDER;
      return S_OK;
    }
    return MsOpenEntry(cb, eid, iid, flags, type, out, f_.store);
  }
  HRESULT CreateMessage(LPCIID iid, ULONG, LPMESSAGE* out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (iid && !MsIidIn(iid, {&IID_IMessage, &IID_IMAPIProp, &IID_IUnknown})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
    MsMessage m;
    // Only the folder is filled in; the store is not touched and the message gets its id at its
    // first save, which fails with MAPI_E_NOT_FOUND if the folder is gone by then.
    m.folder = f_.id;
    *out = MsNewMessage(m, true, true);
    return S_OK;
  }

 private:
  MsFolder f_;
};

class MsStoreObj final : public MsFixedProps<IMsgStore> {
 public:
  explicit MsStoreObj(const MsStore& s) : s_(s) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (!MsIidIn(&iid, {&IID_IUnknown, &IID_IMAPIProp, &IID_IMsgStore})) return *out = nullptr, E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  HRESULT GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* out) override {
    return MsGetProps(StoreValues(s_), tags, count, out);
  }
  HRESULT OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) override {
    // Passing this store's id makes a null entry id open its top folder, the one in subtree.
    return MsOpenEntry(cb, eid, iid, flags, type, out, s_.id);
  }

 private:
  MsStore s_;
};

class MsSession final : public MsObj<IMAPISession> {
 public:
  // Connections are keyed by this address, so they must go before the memory can be reused by
  // another session. After a Logoff this finds none, unless Advise was called again.
  ~MsSession() override { MsUnadviseAll(this); }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (!MsIidIn(&iid, {&IID_IUnknown})) return *out = nullptr, E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  HRESULT GetMsgStoresTable(ULONG, LPMAPITABLE* table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    std::shared_ptr<const MsDb> held;
    HRESULT hr = MsLoad(&held);
    if (hr != S_OK) return hr;
    const MsDb& db = *held;
    std::vector<std::vector<MsProp>> rows;
    for (const MsStore& s : db.stores) rows.push_back(StoreValues(s));
    *table = MsNewTable(std::move(rows), {PR_DISPLAY_NAME_W, PR_ENTRYID, PR_STORE_SUPPORT_MASK});
    return S_OK;
  }
  HRESULT OpenMsgStore(ULONG_PTR, ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, LPMDB* out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    uint32_t type, id;
    // The type is tested before opening because MsOpenEntry would also accept a folder or message
    // id, and the cast below is valid only for a store.
    if (!MsParseEntryId(cb, eid, &type, &id) || type != MAPI_STORE) return MAPI_E_INVALID_ENTRYID;
    LPUNKNOWN u = nullptr;
    // On failure u stays null and the casts give a null result.
    HRESULT hr = MsOpenEntry(cb, eid, iid ? iid : &IID_IMsgStore, flags, nullptr, &u, 0);
    *out = static_cast<LPMDB>(static_cast<IMsgStore*>(static_cast<IUnknown*>(u)));
    return hr;
  }
  HRESULT OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) override {
    // With 0 as the default store, a null entry id ends in MAPI_E_INVALID_ENTRYID.
    return MsOpenEntry(cb, eid, iid, flags, type, out, 0);
  }
  // The entry id is not used: a connection hears of changes to any object, filtered by mask alone.
  HRESULT Advise(ULONG, LPENTRYID, ULONG mask, LPMAPIADVISESINK sink, ULONG* connection) override {
    return MsAdvise(this, mask, sink, connection);
  }
  // Passing this session along means a connection number that belongs to another session returns
  // MAPI_E_NOT_FOUND.
  HRESULT Unadvise(ULONG connection) override { return MsUnadvise(this, connection); }
  // Ends the connections but not the object, which lives until its last Release.
  HRESULT Logoff(ULONG_PTR, FLAGS, ULONG) override {
    MsUnadviseAll(this);
    return S_OK;
  }
};

}  // namespace

HRESULT MsOpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG* objType, LPUNKNOWN* out,
                    uint32_t defaultStore) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  std::shared_ptr<const MsDb> held;
  HRESULT hr = MsLoad(&held);
  if (hr != S_OK) return hr;
  const MsDb& db = *held;
  uint32_t type, id;
  if (!eid) {
    const MsStore* s = defaultStore ? MsFindStore(db, defaultStore) : nullptr;
    if (!s) return MAPI_E_INVALID_ENTRYID;
    type = MAPI_FOLDER;
    id = s->subtree;
  } else if (!MsParseEntryId(cb, eid, &type, &id)) {
    return MAPI_E_INVALID_ENTRYID;
  }
  // Interfaces are checked against the kind of object the id names.
  switch (type) {
    case MAPI_STORE: {
      // The interface is tested before the lookup, so an unsupported one is reported even if the
      // object no longer exists.
      if (iid && !MsIidIn(iid, {&IID_IMsgStore, &IID_IMAPIProp, &IID_IUnknown})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
      const MsStore* s = MsFindStore(db, id);
      if (!s) return MAPI_E_NOT_FOUND;
      *out = static_cast<IMsgStore*>(new MsStoreObj(*s));
      break;
    }
    case MAPI_FOLDER: {
      if (iid && !MsIidIn(iid, {&IID_IMAPIFolder, &IID_IMAPIProp, &IID_IUnknown}))
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
      const MsFolder* f = MsFindFolder(db, id);
      if (!f) return MAPI_E_NOT_FOUND;
      *out = static_cast<IMAPIFolder*>(new MsFolderObj(*f));
      break;
    }
    case MAPI_MESSAGE: {
      if (iid && !MsIidIn(iid, {&IID_IMessage, &IID_IMAPIProp, &IID_IUnknown})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
      // The new object copies the message, including its change number, which its SaveChanges
      // later compares with the store. Without MAPI_MODIFY or MAPI_BEST_ACCESS it is read-only.
      const MsMessage* m = MsFindMessage(db, id);
      if (!m) return MAPI_E_NOT_FOUND;
      *out = MsNewMessage(*m, false, (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0);
      break;
    }
    default:
      return MAPI_E_INVALID_ENTRYID;
  }
  if (objType) *objType = type;
  return S_OK;
}

HRESULT MAPIInitialize(LPVOID) {
  std::lock_guard<std::mutex> g(g_initLock);
  ++g_initCount;
  return S_OK;
}

void MAPIUninitialize(void) {
  std::lock_guard<std::mutex> g(g_initLock);
  // Extra calls are ignored: going below 0 would make the next MAPIInitialize bring the count only
  // to 0, and logon would fail.
  if (g_initCount > 0) --g_initCount;
}

HRESULT MAPILogonEx(ULONG_PTR, LPWSTR, LPWSTR, FLAGS, LPMAPISESSION* session) {
  if (!session) return MAPI_E_INVALID_PARAMETER;
  *session = nullptr;
  {
    std::lock_guard<std::mutex> g(g_initLock);
    if (g_initCount == 0) return MAPI_E_NOT_INITIALIZED;
  }
  const char* dir = PlatDeviceDir();
  // An unset or empty device directory is refused here, so no session starts without one.
  if (!dir || !*dir) return MAPI_E_NOT_INITIALIZED;
  *session = new MsSession();
  return S_OK;
}
