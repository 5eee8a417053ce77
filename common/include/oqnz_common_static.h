// The static copy of the common library as host tools link it: every export as a direct
// function, and the buffer-level settings calls that are not exports.
#pragma once
#include <stddef.h>
#include "oqnz_common.h"

#define CMN_DECLARE_FUNCTION(ord, ret, name, params) ret name params;
CMN_EXPORTS(CMN_DECLARE_FUNCTION)
#undef CMN_DECLARE_FUNCTION

// Loads settings text from a buffer, exactly as from a file (same reader, same rules).
int CmnSettingsLoadBuffer(CmnSettings* store, const void* data, size_t size, int check);
// Formats the store as a sealed settings file into an allocated block (CmnFree); 0 or -1.
int CmnSettingsFormat(CmnSettings* store, char** text, size_t* size);
// Whether the item holds an integer.
int CmnSettingsItemIsInt(CmnSettingsItem* item);
