// Feeds arbitrary text to the resource compiler: it must answer, never crash, and whatever
// it accepts must make a library file that the reader opens.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "resource/res_format.h"
#include "resource/res_source.h"
#include "resource/res_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string text((const char*)data, size);
  ResWriter w;
  std::string error;
  // No folder: html entries may not name files.
  if (ResCompileSource(text, "", &w, &error) != 0) {
    if (error.empty()) abort();
    return 0;
  }
  std::vector<uint8_t> file = w.Finish();
  std::vector<uint16_t> words((file.size() + 1) / 2);
  memcpy(words.data(), file.data(), file.size());
  ResImage r;
  int rc = ResImageOpen((const uint8_t*)words.data(), file.size(), &r);
  // The entry count is 16 bits in the file; a larger source is the one refusal allowed.
  if (rc != kResOk && rc != kResTooBig) abort();
  return 0;
}
