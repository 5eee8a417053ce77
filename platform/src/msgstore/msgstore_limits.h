// Bounds of the device's message store: file and value sizes, counts, entry ids, and the
// window message that carries notifications.
#pragma once
#include <stdint.h>

constexpr uint64_t kMsMaxFileBytes = 64ull << 20;     // the whole store file
constexpr uint64_t kMsMaxValueBytes = 16ull << 20;    // one property value (a body, attachment data)
constexpr uint32_t kMsMaxStores = 16;
constexpr uint32_t kMsMaxFolders = 1024;
constexpr uint32_t kMsMaxMessages = 65536;
constexpr uint32_t kMsMaxProps = 256;                 // properties of one message or attachment
constexpr uint32_t kMsMaxAttachments = 1024;          // attachments of one message
constexpr uint32_t kMsMaxNameUnits = 260;             // store and folder names
constexpr uint32_t kMsMaxColumns = 256;               // columns of a table
constexpr uint32_t kMsEntryIdBytes = 16;              // flags, tag, object type, object id
constexpr uint32_t kMsVersion = 1;
constexpr uint32_t kMsNotifyMessage = 0x0400 + 0x3A1;  // WM_USER-based, private to the sink window
constexpr uint32_t kMsMaxListedWindows = 256;          // windows looked at when notifying
