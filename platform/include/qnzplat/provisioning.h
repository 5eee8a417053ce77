// The configuration manager: provisioning documents handed to DMProcessConfigXML are logged
// whole, one line each, in DEVICE/log/provisioning.log (nothing else of them is emulated).
#pragma once
#include "types.h"

#ifndef PLAT_HRESULT_DEFINED
#define PLAT_HRESULT_DEFINED
typedef LONG HRESULT;
#define S_OK ((HRESULT)0)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#endif

// Flags of DMProcessConfigXML.
#define CFGFLAG_PROCESS 0x0001
#define CFGFLAG_METADATA 0x0002

// Longest document taken, in units.
#define PLAT_PROVISIONING_DOC_MAX 65536

PLAT_BEGIN_DECLS

// Processes (logs) the document and answers it back in *xmlOut, which the caller frees with
// delete[]. E_INVALIDARG for a missing or over-long document, a missing answer pointer or
// flags without CFGFLAG_PROCESS or CFGFLAG_METADATA.
PLAT_API HRESULT DMProcessConfigXML(LPCWSTR xmlIn, DWORD flags, LPWSTR* xmlOut);

PLAT_END_DECLS
