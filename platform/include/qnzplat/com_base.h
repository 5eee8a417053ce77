// The small object model the platform's interface-based services share: result codes,
// interface identifiers and the reference-counted base interface, with per-thread
// initialisation.
#pragma once
#include "types.h"

typedef LONG HRESULT;
typedef LONG SCODE;

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define HRESULT_FROM_WIN32(e) \
  ((HRESULT)(e) <= 0 ? (HRESULT)(e) : (HRESULT)((((DWORD)(e)) & 0x0000FFFF) | 0x80070000u))

#define STDMETHODCALLTYPE
#define STDMETHOD(name) virtual HRESULT name
#define STDMETHOD_(type, name) virtual type name

#ifndef PLAT_GUID_DEFINED
#define PLAT_GUID_DEFINED
typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID, CLSID, *LPGUID;
typedef const GUID* REFGUID;
typedef const CLSID* REFCLSID;
#endif
typedef GUID IID;
typedef const GUID* LPCGUID;
typedef const IID* LPCIID;
typedef const IID& REFIID;

PLAT_BEGIN_DECLS
PLAT_API int PlatIsEqualGuid(const GUID* a, const GUID* b);
PLAT_END_DECLS

// The base of every interface: a caller owns one reference per pointer it was handed.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2

PLAT_BEGIN_DECLS
PLAT_API extern const IID IID_IUnknown;
// Per thread and counted: the first call answers S_OK, later ones S_FALSE (each needs its
// CoUninitialize); a call with the other threading model answers RPC_E_CHANGED_MODE.
PLAT_API HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
PLAT_API void CoUninitialize(void);
PLAT_END_DECLS
