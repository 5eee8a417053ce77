// Tables: a snapshot of rows with chosen columns, a cursor, SeekRow and QueryRows.
#include "msgstore/mapi_objects.h"

#include <stddef.h>

#include "msgstore/msgstore_internal.h"
#include "msgstore/msgstore_limits.h"

namespace {

// Serves a fixed set of rows to callers through one cursor. SeekRow and QueryRows move the cursor
// and keep it between 0 and the row count, while SetColumns only changes which values later
// queries show. QueryRows projects each row with MsProject and packs it with MsAllocValues, and
// the caller releases the result with FreeProws.
class MsTable final : public MsObj<IMAPITable> {
 public:
  MsTable(std::vector<std::vector<MsProp>> rows, std::vector<ULONG> columns)
      : rows_(std::move(rows)), columns_(std::move(columns)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (!MsIidIn(&iid, {&IID_IUnknown, &IID_IMAPITable})) return *out = nullptr, E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }

  HRESULT SetColumns(LPSPropTagArray columns, ULONG) override {
    if (!columns || columns->cValues == 0 || columns->cValues > kMsMaxColumns) return MAPI_E_INVALID_PARAMETER;
    // The rows keep all their properties, so columns can change between queries; the cursor does
    // not move.
    columns_.assign(columns->aulPropTag, columns->aulPropTag + columns->cValues);
    return S_OK;
  }

  HRESULT GetRowCount(ULONG, ULONG* count) override {
    if (!count) return MAPI_E_INVALID_PARAMETER;
    *count = (ULONG)rows_.size();
    return S_OK;
  }

  HRESULT SeekRow(LONG bookmark, LONG rowCount, LONG* sought) override {
    int64_t base;
    if (bookmark == BOOKMARK_BEGINNING)
      base = 0;
    else if (bookmark == BOOKMARK_CURRENT)
      base = (int64_t)pos_;
    else if (bookmark == BOOKMARK_END)
      base = (int64_t)rows_.size();
    else
      return MAPI_E_INVALID_PARAMETER;
    int64_t to = base + rowCount;
    if (to < 0) to = 0;
    if (to > (int64_t)rows_.size()) to = (int64_t)rows_.size();
    // Reports the distance really moved after clamping: at row 8 of 10, a request for 5 more ends
    // at 10 and gives 2.
    if (sought) *sought = (LONG)(to - base);
    pos_ = (size_t)to;
    return S_OK;
  }

  HRESULT QueryRows(LONG rowCount, ULONG, LPSRowSet* out) override {
    if (!out || rowCount <= 0) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    // The cursor never exceeds the row count, so this cannot wrap. At the end n is 0 and the
    // caller gets an empty set with S_OK.
    size_t n = rows_.size() - pos_;
    if ((uint64_t)rowCount < n) n = (size_t)rowCount;
    size_t size = offsetof(SRowSet, aRow) + sizeof(SRow) * (n ? n : 1);
    LPVOID block = nullptr;
    if (MAPIAllocateBuffer((ULONG)size, &block) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
    LPSRowSet set = (LPSRowSet)block;
    // The count grows only after a row is filled in, so FreeProws on the failure path frees just
    // the rows already packed.
    set->cRows = 0;
    SPropTagArray* cols = (SPropTagArray*)columnsBlock();
    for (size_t i = 0; i < n; ++i) {
      bool missing;
      // The missing flag is not needed: an absent column becomes a PT_ERROR value, so each row has
      // one value per column, in column order.
      std::vector<MsProp> values = MsProject(rows_[pos_ + i], cols, &missing);
      LPSPropValue v = MsAllocValues(values);
      if (!v) {
        FreeProws(set);
        return MAPI_E_NOT_ENOUGH_MEMORY;
      }
      set->aRow[i].ulAdrEntryPad = 0;
      set->aRow[i].cValues = (ULONG)values.size();
      set->aRow[i].lpProps = v;
      set->cRows = (ULONG)(i + 1);
    }
    // The cursor moves only once all rows are packed, so a failed call can be repeated from the
    // same row.
    pos_ += n;
    *out = set;
    return S_OK;
  }

 private:
  // The columns in the SPropTagArray form MsProject takes.
  const void* columnsBlock() {
    // The count comes first and the tags follow: columns A and B become 2, A, B.
    colBlock_.assign(columns_.size() + 1, 0);
    colBlock_[0] = (ULONG)columns_.size();
    for (size_t i = 0; i < columns_.size(); ++i) colBlock_[i + 1] = columns_[i];
    return colBlock_.data();
  }

  std::vector<std::vector<MsProp>> rows_;
  std::vector<ULONG> columns_;
  std::vector<ULONG> colBlock_;
  size_t pos_ = 0;
};

}  // namespace

IMAPITable* MsNewTable(std::vector<std::vector<MsProp>> rows, std::vector<ULONG> columns) {
  return new MsTable(std::move(rows), std::move(columns));
}
