// The component-object pieces the user interface uses, as this platform defines them:
// result codes, interface ids, reference-counted interfaces with an automation-style
// dispatch, counted strings (BSTR), variants (empty, 32-bit integer, string) and
// one-dimensional arrays of variants.
#pragma once
#include "com_base.h"
#include "types.h"

#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003L)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006L)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000EL)
#define DISP_E_BADINDEX ((HRESULT)0x8002000BL)

typedef WCHAR OLECHAR;
typedef OLECHAR* BSTR;
typedef LONG DISPID;
typedef WORD VARTYPE;
#define VT_EMPTY 0
#define VT_I4 3
#define VT_BSTR 8
#define VT_VARIANT 12

typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    LONG lVal;
    BSTR bstrVal;
    LONGLONG llVal;  // keeps the record's size
  };
} VARIANT, VARIANTARG, *LPVARIANT;

typedef struct tagSAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
} SAFEARRAYBOUND;

typedef struct tagSAFEARRAY {
  WORD cDims;
  WORD fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY;

typedef struct tagDISPPARAMS {
  VARIANTARG* rgvarg;  // last argument first
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;
#define DISPATCH_METHOD 0x1

// Interface ids.
PLAT_EXTERN_C PLAT_API const IID IID_IDispatch;
// {0E59F1D3-1FBE-11D0-8FF2-00A0D10038BC}
PLAT_EXTERN_C PLAT_API const IID IID_IScriptControl;

#ifdef __cplusplus
// Interfaces: a table of calls whose first slot is the object (C++ virtual calls). No
// exception leaves them.

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, LPWSTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         void* excepInfo, UINT* argError) = 0;
};

// Runs a script function of a page by name with an array of variant arguments.
struct IScriptControl : IDispatch {
  virtual HRESULT Run(BSTR name, SAFEARRAY** params, VARIANT* result) = 0;
};
#endif

PLAT_BEGIN_DECLS

PLAT_API BOOL IsEqualGUID(REFGUID a, REFGUID b);

// Strings carry their length before the first unit; null is the empty string.
PLAT_API BSTR SysAllocString(const OLECHAR* text);
PLAT_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
PLAT_API void SysFreeString(BSTR text);
PLAT_API UINT SysStringLen(BSTR text);

PLAT_API void VariantInit(VARIANTARG* v);
// Frees what the variant owns (a string) and empties it.
PLAT_API HRESULT VariantClear(VARIANTARG* v);
PLAT_API HRESULT VariantCopy(VARIANTARG* dst, const VARIANTARG* src);

// One dimension with lower bound 0, of VT_VARIANT elements; null otherwise.
PLAT_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
// Copies a variant in at the index (the old element is cleared first).
PLAT_API HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);
// Copies the element at the index out (the caller clears it).
PLAT_API HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value);
PLAT_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
PLAT_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
// Clears every element and frees the array.
PLAT_API HRESULT SafeArrayDestroy(SAFEARRAY* array);

PLAT_END_DECLS
