// Pieces the message store's objects share: entry ids, property values handed to callers,
// and the advise connections with their notifications.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "msgstore/store_codec.h"
#include "qnzplat/messaging.h"

// Entry ids: 4 flag bytes (0), the tag "QMSE", the object type and the object id.
std::string MsEntryId(uint32_t objType, uint32_t id);
// False when the bytes are not one of this store's entry ids.
bool MsParseEntryId(ULONG cb, const ENTRYID* eid, uint32_t* objType, uint32_t* id);

// The values asked for by tags (all of have when tags is null), PT_ERROR/MAPI_E_NOT_FOUND
// for the missing ones; *missing tells whether any was.
std::vector<MsProp> MsProject(const std::vector<MsProp>& have, const SPropTagArray* tags, bool* missing);
// One buffer (MAPIFreeBuffer) holding the values and their texts and bytes; null when out of
// memory.
LPSPropValue MsAllocValues(const std::vector<MsProp>& values);

// Advise connections of a session, whose sinks are called on the thread that advised.
HRESULT MsAdvise(const void* session, ULONG eventMask, IMAPIAdviseSink* sink, ULONG* connection);
HRESULT MsUnadvise(const void* session, ULONG connection);
void MsUnadviseAll(const void* session);
// Tells every sink of every process of the device (through their threads' queues).
void MsNotify(ULONG eventType, ULONG objType, uint32_t id, uint32_t parentFolder);
