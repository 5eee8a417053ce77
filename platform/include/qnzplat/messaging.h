// The device's messaging calls: session logon, the table of message stores, stores,
// folders and their hierarchy, contents and attachment tables, messages and attachments
// with their properties and streams, and advise sinks. Changes to a message or an
// attachment are transacted: they reach the store only at SaveChanges. Notifications reach
// the thread that called Advise through its message queue (a hidden window of that thread),
// also for changes made by other processes of the device.
#pragma once
#include "com_base.h"

// Property types and tags.
#define PT_UNSPECIFIED 0x0000
#define PT_LONG 0x0003
#define PT_ERROR 0x000A
#define PT_BOOLEAN 0x000B
#define PT_OBJECT 0x000D
#define PT_UNICODE 0x001F
#define PT_BINARY 0x0102
#define PROP_TYPE(tag) ((ULONG)(tag) & 0xFFFF)
#define PROP_ID(tag) (((ULONG)(tag)) >> 16)
#define PROP_TAG(type, id) ((((ULONG)(id)) << 16) | ((ULONG)(type)))
#define CHANGE_PROP_TYPE(tag, type) (((ULONG)(tag) & 0xFFFF0000u) | (ULONG)(type))

#define PR_MESSAGE_CLASS_W PROP_TAG(PT_UNICODE, 0x001A)
#define PR_SUBJECT_W PROP_TAG(PT_UNICODE, 0x0037)
#define PR_SENDER_NAME_W PROP_TAG(PT_UNICODE, 0x0C1A)
#define PR_PARENT_ENTRYID PROP_TAG(PT_BINARY, 0x0E09)
#define PR_MESSAGE_SIZE PROP_TAG(PT_LONG, 0x0E08)
#define PR_ATTACH_SIZE PROP_TAG(PT_LONG, 0x0E20)
#define PR_ATTACH_NUM PROP_TAG(PT_LONG, 0x0E21)
#define PR_OBJECT_TYPE PROP_TAG(PT_LONG, 0x0FFE)
#define PR_ENTRYID PROP_TAG(PT_BINARY, 0x0FFF)
#define PR_BODY_W PROP_TAG(PT_UNICODE, 0x1000)
#define PR_DISPLAY_NAME_W PROP_TAG(PT_UNICODE, 0x3001)
#define PR_ATTACH_DATA_BIN PROP_TAG(PT_BINARY, 0x3701)
#define PR_ATTACH_FILENAME_W PROP_TAG(PT_UNICODE, 0x3704)
#define PR_STORE_SUPPORT_MASK PROP_TAG(PT_LONG, 0x340D)
#define PR_IPM_SUBTREE_ENTRYID PROP_TAG(PT_BINARY, 0x35E0)
// A mail's content as raw bytes, kept by some transports instead of a text body.
#define PR_CONTENT_RAW_BIN ((ULONG)0x81030102u)

// Object types.
#define MAPI_STORE 1
#define MAPI_FOLDER 3
#define MAPI_MESSAGE 5
#define MAPI_ATTACH 7

// Flags.
#define MAPI_MODIFY 0x00000001u
#define MAPI_CREATE 0x00000002u
#define MAPI_DEFERRED_ERRORS 0x00000008u
#define MAPI_BEST_ACCESS 0x00000010u
#define MAPI_UNICODE 0x80000000u
#define MDB_NO_DIALOG 0x00000001u
#define MDB_WRITE 0x00000010u
#define KEEP_OPEN_READONLY 0x00000001u
#define KEEP_OPEN_READWRITE 0x00000002u
#define FORCE_SAVE 0x00000004u
#define STGM_READ 0x00000000u
#define STGM_WRITE 0x00000001u
#define STGM_READWRITE 0x00000002u
#define STATFLAG_DEFAULT 0
#define STATFLAG_NONAME 1
#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2
#define BOOKMARK_BEGINNING 0
#define BOOKMARK_CURRENT 1
#define BOOKMARK_END 2
#define TBL_BATCH 0x00000002u

// Notification event types (the event mask of Advise is their sum).
#define fnevCriticalError 0x00000001u
#define fnevNewMail 0x00000002u
#define fnevObjectCreated 0x00000004u
#define fnevObjectDeleted 0x00000008u
#define fnevObjectModified 0x00000010u
#define fnevObjectMoved 0x00000020u
#define fnevObjectCopied 0x00000040u
#define fnevSearchComplete 0x00000080u

// Results.
#define MAPI_E_CALL_FAILED E_FAIL
#define MAPI_E_NOT_ENOUGH_MEMORY E_OUTOFMEMORY
#define MAPI_E_INVALID_PARAMETER E_INVALIDARG
#define MAPI_E_INTERFACE_NOT_SUPPORTED E_NOINTERFACE
#define MAPI_E_NO_ACCESS E_ACCESSDENIED
#define MAPI_E_NO_SUPPORT ((HRESULT)0x80040102L)
#define MAPI_E_BAD_CHARWIDTH ((HRESULT)0x80040103L)
#define MAPI_E_INVALID_ENTRYID ((HRESULT)0x80040107L)
#define MAPI_E_OBJECT_CHANGED ((HRESULT)0x80040109L)
#define MAPI_E_OBJECT_DELETED ((HRESULT)0x8004010AL)
#define MAPI_E_CORRUPT_DATA ((HRESULT)0x8004011BL)
#define MAPI_E_NOT_FOUND ((HRESULT)0x8004010FL)
#define MAPI_E_TOO_BIG ((HRESULT)0x80040305L)
#define MAPI_E_NOT_INITIALIZED ((HRESULT)0x80040605L)
#define MAPI_W_ERRORS_RETURNED ((HRESULT)0x00040380L)
#define STG_E_ACCESSDENIED ((HRESULT)0x80030005L)
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001L)
#define STG_E_MEDIUMFULL ((HRESULT)0x80030070L)

typedef ULONG FLAGS;

typedef struct _ENTRYID {
  BYTE abFlags[4];
  BYTE ab[1];
} ENTRYID, *LPENTRYID;

typedef struct _SBinary {
  ULONG cb;
  LPBYTE lpb;
} SBinary;

typedef union _PV {
  LONG l;
  BOOL b;
  LPWSTR lpszW;
  SBinary bin;
  SCODE err;
  LONGLONG li;
} PV;

typedef struct _SPropValue {
  ULONG ulPropTag;
  ULONG dwAlignPad;
  PV Value;
} SPropValue, *LPSPropValue;

typedef struct _SPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[1];
} SPropTagArray, *LPSPropTagArray;
#define SizedSPropTagArray(n, name) \
  struct _SPropTagArray_##name {    \
    ULONG cValues;                  \
    ULONG aulPropTag[n];            \
  } name

typedef struct _SPropProblem {
  ULONG ulIndex;
  ULONG ulPropTag;
  SCODE scode;
} SPropProblem;
typedef struct _SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[1];
} SPropProblemArray, *LPSPropProblemArray;

typedef struct _SRow {
  ULONG ulAdrEntryPad;
  ULONG cValues;
  LPSPropValue lpProps;
} SRow, *LPSRow;
typedef struct _SRowSet {
  ULONG cRows;
  SRow aRow[1];
} SRowSet, *LPSRowSet;

typedef struct tagSTATSTG {
  LPWSTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  GUID clsid;
  DWORD grfStateBits;
  DWORD reserved;
} STATSTG;

typedef struct _OBJECT_NOTIFICATION {
  ULONG cbEntryID;
  LPENTRYID lpEntryID;
  ULONG ulObjType;
  ULONG cbParentID;
  LPENTRYID lpParentID;
  ULONG cbOldID;
  LPENTRYID lpOldID;
  ULONG cbOldParentID;
  LPENTRYID lpOldParentID;
  LPSPropTagArray lpPropTagArray;
} OBJECT_NOTIFICATION;

typedef struct _NOTIFICATION {
  ULONG ulEventType;
  ULONG ulAlignPad;
  union {
    OBJECT_NOTIFICATION obj;
  } info;
} NOTIFICATION, *LPNOTIFICATION;

// A byte stream over one property; Write and SetSize change a copy that Commit hands to the
// object (which still needs its SaveChanges).
struct IStream : public IUnknown {
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
};
typedef IStream* LPSTREAM;

// Rows of a snapshot taken when the table was asked for.
struct IMAPITable : public IUnknown {
  virtual HRESULT SetColumns(LPSPropTagArray columns, ULONG flags) = 0;
  virtual HRESULT GetRowCount(ULONG flags, ULONG* count) = 0;
  virtual HRESULT SeekRow(LONG bookmark, LONG rowCount, LONG* rowsSought) = 0;
  // Rows of the chosen columns from the cursor on; a value the row lacks is a PT_ERROR
  // column holding MAPI_E_NOT_FOUND. Free the set with FreeProws.
  virtual HRESULT QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows) = 0;
};
typedef IMAPITable* LPMAPITABLE;

struct IMAPIProp : public IUnknown {
  // One value per tag asked for (PT_ERROR with MAPI_E_NOT_FOUND for what is missing, then
  // MAPI_W_ERRORS_RETURNED); a null tag array asks for every property. Free with
  // MAPIFreeBuffer.
  virtual HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) = 0;
  virtual HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) = 0;
  virtual HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) = 0;
  virtual HRESULT SaveChanges(ULONG flags) = 0;
  // A stream over a PT_BINARY or PT_UNICODE property (IID_IStream); MAPI_MODIFY or a
  // writing STGM mode opens it for writing, MAPI_CREATE also makes a missing one.
  virtual HRESULT OpenProperty(ULONG propTag, LPCIID iid, ULONG interfaceOptions, ULONG flags, LPUNKNOWN* out) = 0;
};
typedef IMAPIProp* LPMAPIPROP;

struct IMAPIAdviseSink : public IUnknown {
  virtual ULONG OnNotify(ULONG count, LPNOTIFICATION notifications) = 0;
};
typedef IMAPIAdviseSink* LPMAPIADVISESINK;

struct IAttach : public IMAPIProp {};
typedef IAttach* LPATTACH;

struct IMessage : public IMAPIProp {
  virtual HRESULT GetAttachmentTable(ULONG flags, LPMAPITABLE* table) = 0;
  virtual HRESULT OpenAttach(ULONG attachNum, LPCIID iid, ULONG flags, LPATTACH* out) = 0;
  virtual HRESULT CreateAttach(LPCIID iid, ULONG flags, ULONG* attachNum, LPATTACH* out) = 0;
  virtual HRESULT DeleteAttach(ULONG attachNum, ULONG_PTR uiParam, LPVOID progress, ULONG flags) = 0;
};
typedef IMessage* LPMESSAGE;

struct IMAPIContainer : public IMAPIProp {
  virtual HRESULT GetContentsTable(ULONG flags, LPMAPITABLE* table) = 0;
  virtual HRESULT GetHierarchyTable(ULONG flags, LPMAPITABLE* table) = 0;
  virtual HRESULT OpenEntry(ULONG cbEntryId, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objType,
                            LPUNKNOWN* out) = 0;
};

struct IMAPIFolder : public IMAPIContainer {
  // A new message of this folder; it joins the store at its first SaveChanges.
  virtual HRESULT CreateMessage(LPCIID iid, ULONG flags, LPMESSAGE* out) = 0;
};
typedef IMAPIFolder* LPMAPIFOLDER;

struct IMsgStore : public IMAPIProp {
  virtual HRESULT OpenEntry(ULONG cbEntryId, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objType,
                            LPUNKNOWN* out) = 0;
};
typedef IMsgStore* LPMDB;

struct IMAPISession : public IUnknown {
  virtual HRESULT GetMsgStoresTable(ULONG flags, LPMAPITABLE* table) = 0;
  virtual HRESULT OpenMsgStore(ULONG_PTR uiParam, ULONG cbEntryId, LPENTRYID entryId, LPCIID iid, ULONG flags,
                               LPMDB* out) = 0;
  // Opens a store, folder or message by its entry id. Without MAPI_MODIFY or
  // MAPI_BEST_ACCESS a message is read-only (its attachments too).
  virtual HRESULT OpenEntry(ULONG cbEntryId, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objType,
                            LPUNKNOWN* out) = 0;
  // A null entry id watches every store. Notifications are delivered to the calling
  // thread when it retrieves and dispatches its messages.
  virtual HRESULT Advise(ULONG cbEntryId, LPENTRYID entryId, ULONG eventMask, LPMAPIADVISESINK sink,
                         ULONG* connection) = 0;
  virtual HRESULT Unadvise(ULONG connection) = 0;
  virtual HRESULT Logoff(ULONG_PTR uiParam, FLAGS flags, ULONG reserved) = 0;
};
typedef IMAPISession* LPMAPISESSION;

PLAT_BEGIN_DECLS
PLAT_API extern const IID IID_IMAPIProp;
PLAT_API extern const IID IID_IMAPITable;
PLAT_API extern const IID IID_IMsgStore;
PLAT_API extern const IID IID_IMAPIFolder;
PLAT_API extern const IID IID_IMessage;
PLAT_API extern const IID IID_IAttachment;
PLAT_API extern const IID IID_IStream;
PLAT_API extern const IID IID_IMAPIAdviseSink;

// Per process and counted.
PLAT_API HRESULT MAPIInitialize(LPVOID init);
PLAT_API void MAPIUninitialize(void);
// The session over the attached device's message store (made with its default stores
// when it does not exist yet).
PLAT_API HRESULT MAPILogonEx(ULONG_PTR uiParam, LPWSTR profile, LPWSTR password, FLAGS flags,
                             LPMAPISESSION* session);
PLAT_API SCODE MAPIAllocateBuffer(ULONG size, LPVOID* out);
PLAT_API ULONG MAPIFreeBuffer(LPVOID buffer);
PLAT_API void FreeProws(LPSRowSet rows);
PLAT_END_DECLS
