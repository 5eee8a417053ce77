// Any host name bytes: the device form decodes back to exactly those bytes, holds no
// character the device refuses, and a name the device takes keeps its own spelling.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "scan_tool.h"

namespace {

std::string Decode(const std::u16string& device) {
  std::string out;
  for (size_t i = 0; i < device.size(); ++i) {
    if (device[i] >= 0xF000 && device[i] <= 0xF0FF) {
      out += (char)(device[i] - 0xF000);
    } else {
      const size_t n = (device[i] >= 0xD800 && device[i] <= 0xDBFF && i + 1 < device.size()) ? 2 : 1;
      out += Utf8(device.substr(i, n));
      i += n - 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const std::u16string d = DeviceName(name);
  if (Decode(d) != name) abort();
  for (char16_t u : d)
    if (u < 0x20 || u == u':' || u == u'*' || u == u'?' || u == u'"' || u == u'<' || u == u'>' || u == u'|' ||
        u == u'\\' || u == u'/')
      abort();
  if (DeviceTakesName(name) && Utf8(d) != name) abort();
  return 0;
}
