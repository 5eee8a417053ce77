// Interface identifiers and the per-thread object-model initialisation.
#include "qnzplat/com_base.h"

#include <string.h>

#include "qnzplat/messaging.h"

namespace {
struct ThreadInit {
  int count = 0;
  DWORD model = 0;
};
thread_local ThreadInit t_init;

// Only the first field varies, so Id(5) starts with 0x51A7E005; each number must stay unique or
// two interfaces would compare equal.
constexpr GUID Id(DWORD n) { return GUID{0x51A7E000u + n, 0x3C1D, 0x4E2B, {0x9A, 0x71, 0x0C, 0x5D, 0x28, 0x44, 0xB6, 0x0F}}; }
}  // namespace

const IID IID_IUnknown = Id(0);
const IID IID_IMAPIProp = Id(1);
const IID IID_IMAPITable = Id(2);
const IID IID_IMsgStore = Id(3);
const IID IID_IMAPIFolder = Id(4);
const IID IID_IMessage = Id(5);
const IID IID_IAttachment = Id(6);
const IID IID_IStream = Id(7);
const IID IID_IMAPIAdviseSink = Id(8);

int PlatIsEqualGuid(const GUID* a, const GUID* b) { return a && b && memcmp(a, b, sizeof(GUID)) == 0; }

// Only the apartment bit of coInit counts. After a first call returns S_OK, a second with the same
// model returns S_FALSE yet still adds to the count, so it needs its own CoUninitialize.
HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
  DWORD model = coInit & COINIT_APARTMENTTHREADED;
  if (t_init.count > 0 && t_init.model != model) return RPC_E_CHANGED_MODE;
  t_init.model = model;
  return t_init.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize(void) {
  if (t_init.count > 0) --t_init.count;
}
