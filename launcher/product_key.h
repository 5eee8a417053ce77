// Reads and writes of the product key's values: a DWORD read accepts only a 4-byte
// REG_DWORD, a text read only a terminated REG_SZ of at most kProductStringUnits units.
#pragma once
#include "qnzplat/types.h"

// 0 with the value, or -1 when it is missing or not a 4-byte REG_DWORD.
int GetProductDword(const WCHAR* name, DWORD* value);
int SetProductDword(const WCHAR* name, DWORD value);
// 0 with the text (out holds units units), or -1 when missing, not REG_SZ, too long or
// not terminated.
int GetProductString(const WCHAR* name, WCHAR* out, DWORD units);
int SetProductString(const WCHAR* name, const WCHAR* text);
// 0 when deleted or already missing; -1 on another failure.
int DeleteProductValue(const WCHAR* name);
// Raw bytes of a REG_SZ value: 0 with *size set, -1 when missing, of another type or over
// capacity bytes.
int GetProductRawText(const WCHAR* name, BYTE* out, DWORD capacity, DWORD* size);
// Writes the product key through to its store.
void FlushProductKey();
