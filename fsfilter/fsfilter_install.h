// Device-side helpers of the filter for tools and tests: registering OQNZFSD as an
// installer would, and listing the records waiting in the event ring without taking them.
#pragma once
#include <stdio.h>

#include <string>
#include <vector>

#include "include/oqnzfsd.h"

namespace fsf {

// On the attached device: registers the filter for the root, "\Storage Card" and every
// card present, and sets fOnAccessEnable to on. 0 or -1.
int InstallFilterRegistration();

// The records waiting in the ring (oldest first) and the pending dropped count. 0, or -1
// when no area exists or it cannot be read.
int PeekEvents(std::vector<OnAccessEventRecord>* records, unsigned* dropped, unsigned* slots);

// One line per record: "refused PID NAME" or "status STATUS VALUE", then "dropped N".
std::string FormatEvents(const std::vector<OnAccessEventRecord>& records, unsigned dropped);

// `qnz device events DIR`: attaches to the device and prints the waiting records. 0 or -1.
int PrintDeviceEvents(const char* dir, FILE* out);

}  // namespace fsf
