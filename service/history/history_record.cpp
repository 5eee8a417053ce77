// The in-memory history entry and its owned texts.
#include "history/history_record.h"

#include <string.h>

#include <new>

// Holds an entry's two texts as heap copies that the record owns, with null standing for an empty
// text. The setters and Copy all go through Replace, which keeps pointer and length in step.
HistoryRecord::HistoryRecord() = default;

HistoryRecord::~HistoryRecord() {
  delete[] text1_;
  delete[] text2_;
}

int HistoryRecord::CopyOut(const WCHAR* text, WCHAR* buffer, size_t size) {
  if (size == 0 || !buffer) return 3;
  size_t n = 0;
  if (text)
    while (n + 1 < size && text[n]) {
      buffer[n] = text[n];
      ++n;
    }
  buffer[n] = 0;
  return 0;
}

int HistoryRecord::Replace(WCHAR** text, size_t* length, const WCHAR* from, size_t maxUnits) {
  size_t n = 0;
  if (from)
    while (n < maxUnits && from[n]) ++n;
  WCHAR* copy = nullptr;
  if (n) {
    copy = new (std::nothrow) WCHAR[n + 1];
    if (!copy) n = 0;
  }
  if (copy) {
    memcpy(copy, from, n * sizeof(WCHAR));
    copy[n] = 0;
  }
  // Freed only after copying, so the source may be this same text.
  delete[] *text;
  *text = copy;
  *length = n;
  // Having no units despite a non-empty source and a non-zero limit can only mean the allocation
  // failed.
  return (n == 0 && from && from[0] && maxUnits) ? -1 : 0;
}

int HistoryRecord::Copy(const HistoryRecord& from) {
  if (&from == this) return 0;
  time = from.time;
  category = from.category;
  severity = from.severity;
  code = from.code;
  int a = SetText1(from.text1_);
  int b = SetText2(from.text2_);
  return a == 0 && b == 0 ? 0 : -1;
}
