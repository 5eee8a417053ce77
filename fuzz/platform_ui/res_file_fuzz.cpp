// Feeds arbitrary bytes to the resource library reader: opening must never read outside the
// image, and every entry of an image that opened must parse again with its type's reader.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "resource/res_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Loaded libraries sit at an even address; so does the copy.
  std::vector<uint16_t> words((size + 1) / 2);
  if (size) memcpy(words.data(), data, size);
  const uint8_t* image = (const uint8_t*)words.data();
  ResImage r;
  if (ResImageOpen(image, size, &r) != kResOk) return 0;
  for (const ResEntry& e : r.entries) {
    if (e.data < image || e.data + e.size > image + size) abort();
    int rc = kResOk;
    switch (e.type) {
      case kResString: {
        ResText t;
        rc = ResParseString(&e, &t);
        if (rc == kResOk && t.units[t.length] != 0) abort();
        break;
      }
      case kResDialog: {
        ResDialog d;
        rc = ResParseDialog(&e, &d);
        break;
      }
      case kResMenu: {
        ResMenu m;
        rc = ResParseMenu(&e, &m);
        break;
      }
      case kResMenuBar: {
        ResMenuBar b;
        rc = ResParseMenuBar(&e, &b);
        break;
      }
      case kResIcon: {
        ResIcon i;
        rc = ResParseIcon(&e, &i);
        break;
      }
      case kResVersion: {
        ResVersion v;
        rc = ResParseVersion(&e, &v);
        break;
      }
      default:
        break;
    }
    if (rc != kResOk) abort();
    if (!ResImageFind(&r, e.type, e.id, e.name.length ? e.name.units : nullptr)) abort();
  }
  return 0;
}
