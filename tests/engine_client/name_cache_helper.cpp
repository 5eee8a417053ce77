// Helper process for the clean-name cache tests: attaches to a device, opens a named cache
// and runs one operation. Exit 0 on success (contains: cached), 1 otherwise.
//   name_cache_helper DEVICE CACHE SIZE ARG contains NAME | touch NAME | abandon - | stress SEED COUNT POOL
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "name_cache.h"
#include "qnzplat/device.h"

int main(int argc, char** argv) {
  if (argc < 7 || PlatAttachDevice(argv[1]) != 0) return 2;
  const std::u16string name(argv[2], argv[2] + strlen(argv[2]));
  SharedNameSet* set = SharedNameSet::Create(name.c_str(), (uint32_t)atoi(argv[3]), (uint32_t)atoi(argv[4]));
  if (!set || set->InitIfNew() != NAMESET_OK) return 2;
  const std::string op = argv[5];
  int rc = 1;
  if (op == "contains") {
    rc = set->Contains(argv[6]) == NAMESET_OK ? 0 : 1;
  } else if (op == "touch") {
    rc = set->Touch(argv[6]) == NAMESET_OK ? 0 : 1;
  } else if (op == "abandon") {
    // Takes the set's mutex and ends without giving it back.
    const std::u16string mutexName = u"Mx" + name;
    HANDLE m = CreateMutexW(nullptr, FALSE, mutexName.c_str());
    if (m && WaitForSingleObject(m, INFINITE) == WAIT_OBJECT_0) _exit(0);
    return 1;
  } else if (op == "stress" && argc >= 9) {
    unsigned seed = (unsigned)atoi(argv[6]);
    const int count = atoi(argv[7]);
    const int pool = atoi(argv[8]);
    for (int i = 0; i < count; ++i) {
      seed = seed * 1103515245u + 12345u;
      const unsigned pick = (seed >> 8) % (unsigned)pool;
      const std::string key = "\\Stress\\" + std::string(pick % 7, 'n') + std::to_string(pick);
      switch ((seed >> 24) % 4) {
        case 0: set->Add(key.c_str()); break;
        case 1: set->Touch(key.c_str()); break;
        case 2: set->Remove(key.c_str()); break;
        default: set->Contains(key.c_str()); break;
      }
    }
    rc = 0;
  }
  set->Detach();
  SharedNameSet::Destroy(set);
  return rc;
}
