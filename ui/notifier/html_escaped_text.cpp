// HTML escaping of the bubble's display texts.
#include "ui/notifier/html_escaped_text.h"

#include <stdint.h>
#include <stdlib.h>

namespace {

const WCHAR* EntityOf(WCHAR c) {
  switch (c) {
    case u'&': return u"&amp;";
    case u'"': return u"&quot;";
    case u'<': return u"&lt;";
    case u'>': return u"&gt;";
    default: return nullptr;
  }
}

}  // namespace

const WCHAR* HtmlEscapedText::Get() {
  if (escaped_) return escaped_;
  if (!source_ || !source_[0]) return source_;
  uint64_t length = 0, specials = 0;
  for (const WCHAR* p = source_; *p; ++p) {
    ++length;
    if (EntityOf(*p)) ++specials;
  }
  // Room for the source, five more units for every special character, and the terminator.
  const uint64_t units = length + specials * 5 + 1;
  if (units > SIZE_MAX / sizeof(WCHAR)) return source_;
  escaped_ = (WCHAR*)malloc((size_t)units * sizeof(WCHAR));
  if (!escaped_) return source_;
  WCHAR* out = escaped_;
  for (const WCHAR* p = source_; *p; ++p) {
    if (const WCHAR* entity = EntityOf(*p)) {
      while (*entity) *out++ = *entity++;
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
  return escaped_;
}

void HtmlEscapedText::Free() {
  free(escaped_);
  escaped_ = nullptr;
}
