// The scheduler's clock: UTC system times as milliseconds since 1601, so every due and
// hold-off test compares stored absolute times with the current reading.
#pragma once
#include <stdint.h>

#include "oqnz_common.h"

int64_t SchedNowMs();
// False for a record that is not a valid time.
bool SchedRecordMs(const CmnTimeRecord& record, int64_t* out);
int64_t SchedMinutesMs(int64_t minutes);
