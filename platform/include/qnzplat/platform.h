// Everything the product's programs call of the handheld system.
#pragma once
#include "types.h"
#include "wstr.h"
#include "kernel.h"
#include "process.h"
#include "module.h"
#include "registry.h"
#include "systime.h"
#include "sysinfo.h"
#include "files.h"
#include "device.h"
