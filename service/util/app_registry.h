// Values of the product registry key (created when missing) and reads of the engine
// environment key (only opened). Every answer is true on success.
#pragma once
#include <stddef.h>

#include "qnzplat/types.h"

bool SetProductString(const WCHAR* name, const WCHAR* text);
// REG_SZ only; the text is cut to size - 1 units and always terminated.
bool GetProductString(const WCHAR* name, WCHAR* buffer, size_t size);
bool SetProductDword(const WCHAR* name, DWORD value);
// REG_DWORD of exactly 4 bytes only.
bool GetProductDword(const WCHAR* name, DWORD* value);
bool DeleteProductValue(const WCHAR* name);
// REG_SZ only (any other type fails); cut to size - 1 units and always terminated.
bool ReadEngineEnvValue(const WCHAR* name, WCHAR* buffer, size_t size);
