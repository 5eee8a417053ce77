// Host services over machine memory: copy (10), byte search (18), compare (19), character
// search (20), length (21, 22) and string compare (23, 24). An argument that does not map
// leaves r0 as it was. An empty range (length 0) needs no mapping: nothing is copied, no
// byte is found and the comparison is equal. Bytes touched count against the run's budget
// like the machine's own block transfers; a service that would pass the budget does nothing
// and the run ends at its next step.
#include "vm/vm_host_internal.h"

#include <string.h>

namespace {

uint32_t Reg(ScanVm* vm, uint32_t n) { return ScanVmGetRegister(vm, n); }

bool MapRange(ScanVm* vm, uint32_t address, uint32_t length, uint8_t** p) {
  return ScanVmMapAddress(vm, address, length, p, nullptr) == 0;
}

bool Charge(ScanVm* vm, uint64_t bytes) { return ScanVmCharge(vm, bytes) == 0; }

int32_t Sign(int d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// A string at address bounded by limit (0xFFFFFFFF: whole). It need not end within the
// limit; its length is then the limit.
bool MapBounded(ScanVm* vm, uint32_t address, uint32_t limit, const uint8_t** text, uint32_t* length) {
  uint8_t* p = nullptr;
  uint32_t n = limit == 0xFFFFFFFFu ? 0 : limit;
  if (ScanVmMapAddress(vm, address, 0, &p, &n) < 0) return false;
  *text = p;
  *length = n;
  return true;
}

}  // namespace

void VmHostCopy(ScanVm* vm) {
  const uint32_t length = Reg(vm, 2);
  if (length == 0) return;
  uint8_t* to = nullptr;
  uint8_t* from = nullptr;
  if (!MapRange(vm, Reg(vm, 0), length, &to) || !MapRange(vm, Reg(vm, 1), length, &from)) return;
  if (!Charge(vm, length)) return;
  memmove(to, from, length);
}

void VmHostFindByte(ScanVm* vm) {
  const uint32_t address = Reg(vm, 0), length = Reg(vm, 2);
  if (length == 0) {
    ScanVmSetRegister(vm, 0, 0);
    return;
  }
  uint8_t* p = nullptr;
  if (!MapRange(vm, address, length, &p) || !Charge(vm, length)) return;
  const uint8_t* hit = static_cast<const uint8_t*>(memchr(p, (int)(Reg(vm, 1) & 0xFFu), length));
  ScanVmSetRegister(vm, 0, hit ? address + (uint32_t)(hit - p) : 0);
}

// By the first differing byte, the byte at r1 against the one at r0.
void VmHostCompare(ScanVm* vm) {
  const uint32_t length = Reg(vm, 2);
  if (length == 0) {
    ScanVmSetRegister(vm, 0, 0);
    return;
  }
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  if (!MapRange(vm, Reg(vm, 0), length, &a) || !MapRange(vm, Reg(vm, 1), length, &b)) return;
  if (!Charge(vm, length)) return;
  ScanVmSetRegister(vm, 0, (uint32_t)Sign(memcmp(b, a, length)));
}

void VmHostFindChar(ScanVm* vm) {
  const uint32_t address = Reg(vm, 0);
  const uint8_t* text = nullptr;
  uint32_t length = 0;
  if (VmHostMapString(vm, address, &text, &length) != 0 || !Charge(vm, length)) return;
  // The terminator is part of the search, so a 0 finds it.
  const uint8_t* hit = static_cast<const uint8_t*>(memchr(text, (int)(Reg(vm, 1) & 0xFFu), (size_t)length + 1));
  ScanVmSetRegister(vm, 0, hit ? address + (uint32_t)(hit - text) : 0);
}

void VmHostLength(ScanVm* vm) {
  const uint8_t* text = nullptr;
  uint32_t length = 0;
  if (VmHostMapString(vm, Reg(vm, 0), &text, &length) != 0 || !Charge(vm, length)) return;
  ScanVmSetRegister(vm, 0, length);
}

void VmHostCompareText(ScanVm* vm, int fold) {
  const uint32_t limit = Reg(vm, 2);
  if (limit == 0) {
    ScanVmSetRegister(vm, 0, 0);
    return;
  }
  const uint8_t* a = nullptr;
  const uint8_t* b = nullptr;
  uint32_t na = 0, nb = 0;
  if (!MapBounded(vm, Reg(vm, 0), limit, &a, &na) || !MapBounded(vm, Reg(vm, 1), limit, &b, &nb)) return;
  const uint32_t n = na < nb ? na : nb;
  if (!Charge(vm, n)) return;
  int d = 0;
  for (uint32_t i = 0; i < n && d == 0; ++i)
    d = fold ? (int)ScanVmFoldByte(a[i]) - (int)ScanVmFoldByte(b[i]) : (int)a[i] - (int)b[i];
  // Equal up to the shorter one: the longer string is the greater, unless both reached the limit.
  if (d == 0 && na != nb) d = na < nb ? -1 : 1;
  ScanVmSetRegister(vm, 0, (uint32_t)Sign(d));
}
