// Getting, setting and deleting property values over an object's value list, with the
// problems reported per value.
#include "msgstore/mapi_objects.h"

#include <stddef.h>

#include "msgstore/msgstore_internal.h"
#include "msgstore/msgstore_limits.h"

namespace {

// Compares the id and ignores the type, so a computed property cannot be slipped in under another
// type of the same id.
bool IsComputed(const std::vector<ULONG>& computed, ULONG tag) {
  for (ULONG c : computed)
    if (PROP_ID(c) == PROP_ID(tag)) return true;
  return false;
}

// The value bytes of v, or an error for a type or size the store does not keep.
SCODE ValueBytes(const SPropValue& v, std::string* out) {
  switch (PROP_TYPE(v.ulPropTag)) {
    case PT_LONG:
      *out = MsLongBytes((uint32_t)v.Value.l);
      return S_OK;
    case PT_BOOLEAN:
      *out = MsLongBytes(v.Value.b ? 1 : 0);
      return S_OK;
    case PT_UNICODE: {
      if (!v.Value.lpszW) return MAPI_E_INVALID_PARAMETER;
      size_t n = 0;
      // The length is checked while counting, so a string with no end in sight is given up early.
      // The limit is in bytes and each unit takes two: with a limit of 8, four units pass and the
      // fifth returns MAPI_E_TOO_BIG.
      while (v.Value.lpszW[n]) {
        if (++n > kMsMaxValueBytes / 2) return MAPI_E_TOO_BIG;
      }
      *out = MsWideBytes(std::u16string(v.Value.lpszW, n));
      return S_OK;
    }
    case PT_BINARY:
      if (v.Value.bin.cb > kMsMaxValueBytes) return MAPI_E_TOO_BIG;
      if (v.Value.bin.cb && !v.Value.bin.lpb) return MAPI_E_INVALID_PARAMETER;
      out->assign((const char*)v.Value.bin.lpb, v.Value.bin.cb);
      return S_OK;
    default:
      return MAPI_E_INVALID_PARAMETER;
  }
}

// Without a problems pointer the failures are dropped and the caller still sees S_OK. The array
// goes in one block that the caller frees with MAPIFreeBuffer; a null array means there were no
// problems.
HRESULT HandProblems(const std::vector<SPropProblem>& list, LPSPropProblemArray* problems) {
  if (!problems) return S_OK;
  *problems = nullptr;
  if (list.empty()) return S_OK;
  size_t size = offsetof(SPropProblemArray, aProblem) + sizeof(SPropProblem) * list.size();
  LPVOID block = nullptr;
  if (MAPIAllocateBuffer((ULONG)size, &block) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
  LPSPropProblemArray a = (LPSPropProblemArray)block;
  a->cProblem = (ULONG)list.size();
  for (size_t i = 0; i < list.size(); ++i) a->aProblem[i] = list[i];
  *problems = a;
  return S_OK;
}

}  // namespace

bool MsIidIn(LPCIID iid, std::initializer_list<const IID*> iids) {
  if (!iid) return false;
  for (const IID* i : iids)
    if (PlatIsEqualGuid(iid, i)) return true;
  return false;
}

HRESULT MsGetProps(const std::vector<MsProp>& all, LPSPropTagArray tags, ULONG* count, LPSPropValue* out) {
  if (!count || !out) return MAPI_E_INVALID_PARAMETER;
  if (tags && (tags->cValues == 0 || tags->cValues > kMsMaxColumns)) return MAPI_E_INVALID_PARAMETER;
  bool missing;
  std::vector<MsProp> values = MsProject(all, tags, &missing);
  // Both outputs are written only once this block exists, so a failed call leaves them alone.
  // Requested tags with no value do not fail the call; they turn the result into
  // MAPI_W_ERRORS_RETURNED.
  LPSPropValue v = MsAllocValues(values);
  if (!v) return MAPI_E_NOT_ENOUGH_MEMORY;
  *count = (ULONG)values.size();
  *out = v;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// Each value is handled alone: a bad one is recorded with its index in the caller's array and the
// rest are still set. For three values with the second refused, the first and third are stored,
// one problem has index 1, and the result is S_OK.
HRESULT MsSetProps(std::vector<MsProp>* props, const std::vector<ULONG>& computed, ULONG n, LPSPropValue values,
                   LPSPropProblemArray* problems) {
  // Cleared before the argument checks so an early return does not leave a stray pointer to free.
  if (problems) *problems = nullptr;
  if (!values || n == 0 || n > kMsMaxProps) return MAPI_E_INVALID_PARAMETER;
  std::vector<SPropProblem> list;
  for (ULONG i = 0; i < n; ++i) {
    const SPropValue& v = values[i];
    std::string bytes;
    SCODE sc = IsComputed(computed, v.ulPropTag) ? MAPI_E_NO_ACCESS : ValueBytes(v, &bytes);
    if (sc == S_OK && !MsFindProp(*props, v.ulPropTag) && props->size() >= kMsMaxProps) {
      // A value of another type for the same id replaces the old one, so only a new id counts.
      bool sameId = false;
      for (const MsProp& p : *props) sameId = sameId || PROP_ID(p.tag) == PROP_ID(v.ulPropTag);
      if (!sameId) sc = MAPI_E_TOO_BIG;
    }
    if (sc != S_OK) {
      list.push_back(SPropProblem{i, v.ulPropTag, sc});
      continue;
    }
    MsPutProp(props, v.ulPropTag, bytes);
  }
  return HandProblems(list, problems);
}

HRESULT MsDeleteProps(std::vector<MsProp>* props, LPSPropTagArray tags, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  if (!tags || tags->cValues == 0 || tags->cValues > kMsMaxColumns) return MAPI_E_INVALID_PARAMETER;
  std::vector<SPropProblem> list;
  for (ULONG i = 0; i < tags->cValues; ++i)
    if (!MsRemoveProp(props, tags->aulPropTag[i]))
      list.push_back(SPropProblem{i, tags->aulPropTag[i], MAPI_E_NOT_FOUND});
  return HandProblems(list, problems);
}
