// Platform calls the file layer uses from the rest of the library, referenced weakly so the
// file layer links and runs (with fallbacks) while those parts are absent.
#pragma once
#include "qnzplat/module.h"
#include "qnzplat/process.h"
#include "qnzplat/registry.h"

extern "C" {
#pragma weak PlatGetCurrentProcessIdentity
#pragma weak PlatGetProcessIdentity
#pragma weak LoadLibraryW
#pragma weak GetProcAddressW
#pragma weak FreeLibrary
#pragma weak RegOpenKeyExW
#pragma weak RegQueryValueExW
#pragma weak RegCloseKey
}
