// The host-service seam: the record a machine uses while no service provider is installed.
#include "vm/scan_vm_internal.h"

// Answers every service the way an unknown service number is answered: a success code that
// changes nothing, so programs that probe for a service go on.
static int ScanVmHostSeamHandler(ScanVm*, uint32_t, void*) { return VM_HOST_UNAVAILABLE; }

ScanVmHostCall ScanVmHostSeam(void) {
  ScanVmHostCall call = {ScanVmHostSeamHandler, nullptr};
  return call;
}
