// COM-lite: interface ids, counted strings, variants and one-dimensional variant arrays.
#include <stdlib.h>
#include <string.h>

#include "htmlview/html_limits.h"
#include "qnzplat/comlite.h"
#include "qnzplat/kernel.h"

// Implements a small part of COM's strings, variants and arrays on the C heap. A counted string
// keeps its byte length just ahead of the pointer handed out, and an array keeps a mark ahead of
// its SAFEARRAY, so each must be released by its own call here and not by free. Variants own their
// strings: VariantCopy duplicates them and VariantClear frees them. The array calls go through
// these two, so an array shares no string with its callers.
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IScriptControl = {0x0E59F1D3, 0x1FBE, 0x11D0, {0x8F, 0xF2, 0x00, 0xA0, 0xD1, 0x00, 0x38, 0xBC}};

namespace {

constexpr uint32_t kArrayMagic = 0x59415253;  // marks a live array in fFeatures' neighbour

struct ArrayBlock {
  uint32_t magic;
  SAFEARRAY array;
};

ArrayBlock* BlockOf(SAFEARRAY* a) {
  if (!a) return nullptr;
  ArrayBlock* b = (ArrayBlock*)((char*)a - offsetof(ArrayBlock, array));
  return b->magic == kArrayMagic ? b : nullptr;
}

bool Index(SAFEARRAY* a, LONG* indices, ULONG* at) {
  if (!BlockOf(a) || !indices) return false;
  LONG i = indices[0] - a->rgsabound[0].lLbound;
  // The sign is tested first, as the cast would turn -1 into a huge index.
  if (i < 0 || (ULONG)i >= a->rgsabound[0].cElements) return false;
  *at = (ULONG)i;
  return true;
}

}  // namespace

BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a && b && !memcmp(a, b, sizeof(GUID)); }

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kComMaxStringUnits) return nullptr;
  // The byte length sits in the 4 bytes before the first unit.
  char* block = (char*)malloc(sizeof(uint32_t) + ((size_t)length + 1) * sizeof(OLECHAR));
  if (!block) return nullptr;
  // Cannot overflow: the cap of 1 << 24 units makes at most 1 << 25 bytes. For "abc" the prefix is
  // 6 and the block 12 bytes; the terminator is not counted in the prefix.
  uint32_t bytes = length * (uint32_t)sizeof(OLECHAR);
  memcpy(block, &bytes, sizeof bytes);
  BSTR s = (BSTR)(block + sizeof(uint32_t));
  if (text) memcpy(s, text, (size_t)length * sizeof(OLECHAR));
  else memset(s, 0, (size_t)length * sizeof(OLECHAR));
  s[length] = 0;
  return s;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  size_t n = 0;
  while (text[n] && n <= kComMaxStringUnits) ++n;
  return n > kComMaxStringUnits ? nullptr : SysAllocStringLen(text, (UINT)n);
}

void SysFreeString(BSTR text) {
  if (text) free((char*)text - sizeof(uint32_t));
}

UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  uint32_t bytes;
  memcpy(&bytes, (char*)text - sizeof(uint32_t), sizeof bytes);
  // Taken from the prefix and not from a terminator, so zeros inside the text count.
  return bytes / (uint32_t)sizeof(OLECHAR);
}

void VariantInit(VARIANTARG* v) {
  if (!v) return;
  memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

// Leaves the variant empty, so clearing it twice frees the string once.
HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dst, const VARIANTARG* src) {
  if (!dst || !src) return E_INVALIDARG;
  if (dst == src) return S_OK;
  // Built apart and moved over dst only once complete, so a failed allocation or an unsupported
  // type leaves dst as it was.
  VARIANT copy;
  VariantInit(&copy);
  switch (src->vt) {
    case VT_EMPTY:
      break;
    case VT_I4:
      copy.vt = VT_I4;
      copy.lVal = src->lVal;
      break;
    case VT_BSTR:
      copy.vt = VT_BSTR;
      // A null string is copied as null, which the next line tells apart from a failed allocation.
      copy.bstrVal = src->bstrVal ? SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal)) : nullptr;
      if (src->bstrVal && !copy.bstrVal) return E_OUTOFMEMORY;
      break;
    default:
      return E_INVALIDARG;  // only the kinds above are carried
  }
  VariantClear(dst);
  *dst = copy;
  return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  if (vt != VT_VARIANT || dims != 1 || !bounds || bounds[0].lLbound != 0 ||
      bounds[0].cElements > kComMaxArrayElements) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ArrayBlock* b = (ArrayBlock*)calloc(1, sizeof(ArrayBlock));
  // At least one element is allocated, so that a null result means failure and not an empty array.
  VARIANT* data = (VARIANT*)calloc(bounds[0].cElements ? bounds[0].cElements : 1, sizeof(VARIANT));
  if (!b || !data) {
    free(b);
    free(data);
    return nullptr;
  }
  b->magic = kArrayMagic;
  b->array.cDims = 1;
  b->array.cbElements = sizeof(VARIANT);
  b->array.pvData = data;
  b->array.rgsabound[0] = bounds[0];
  return &b->array;
}

HRESULT SafeArrayPutElement(SAFEARRAY* a, LONG* indices, void* value) {
  ULONG at;
  if (!value) return E_INVALIDARG;
  if (!Index(a, indices, &at)) return DISP_E_BADINDEX;
  // Stores a copy and frees the element's former string; the caller keeps its own value.
  return VariantCopy(&((VARIANT*)a->pvData)[at], (const VARIANT*)value);
}

HRESULT SafeArrayGetElement(SAFEARRAY* a, LONG* indices, void* value) {
  ULONG at;
  if (!value) return E_INVALIDARG;
  if (!Index(a, indices, &at)) return DISP_E_BADINDEX;
  // value may be uninitialised memory, so it is overwritten without being cleared; a string it
  // held is not freed.
  VariantInit((VARIANT*)value);
  return VariantCopy((VARIANT*)value, &((VARIANT*)a->pvData)[at]);
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* bound) {
  if (!BlockOf(a) || dim != 1 || !bound) return E_INVALIDARG;
  *bound = a->rgsabound[0].lLbound;
  return S_OK;
}

// The upper bound is inclusive: three elements give 2 and an empty array gives -1.
HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* bound) {
  if (!BlockOf(a) || dim != 1 || !bound) return E_INVALIDARG;
  *bound = a->rgsabound[0].lLbound + (LONG)a->rgsabound[0].cElements - 1;
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
  if (!a) return S_OK;
  ArrayBlock* b = BlockOf(a);
  if (!b) return E_INVALIDARG;
  VARIANT* data = (VARIANT*)a->pvData;
  // The elements' strings are freed before the storage that holds the pointers to them.
  for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) VariantClear(&data[i]);
  free(data);
  b->magic = 0;
  free(b);
  return S_OK;
}
