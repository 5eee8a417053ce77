// The attached device's message store file: a consistent read without locks (kept decoded
// while the file stays the same), and changes made under the store's lock file so writers
// of several processes never lose each other's changes.
#pragma once
#include <functional>
#include <memory>

#include "msgstore/store_codec.h"
#include "qnzplat/com_base.h"

// Reads the store (the default one when the device has none yet); S_OK or an error.
HRESULT MsLoad(std::shared_ptr<const MsDb>* out);
// Runs change over the current store under the lock and writes the result when change
// answers S_OK; its answer is returned (or the write's failure).
HRESULT MsUpdate(const std::function<HRESULT(MsDb*)>& change);
