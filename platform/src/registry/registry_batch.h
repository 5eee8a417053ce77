// Several text values of the local-machine keys set in one write of the hive, for the
// device set-up, which would otherwise rewrite the whole hive once per key and value.
#pragma once
#include <stddef.h>

#include "qnzplat/types.h"

struct PlatRegText {
  const char16_t* key;    // below HKEY_LOCAL_MACHINE; it and every key on the way are made
  const char16_t* name;   // null: only the key is made
  const char16_t* value;
  bool keepExisting;      // a value already there stays as it is
};

// ERROR_SUCCESS, or an error code (then nothing of the batch is written).
LONG PlatRegSetTexts(const PlatRegText* items, size_t count);
