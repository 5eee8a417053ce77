// The event server's process-side state: the shared area, its mutex and data event, the
// filter's own state object, posting, the server instance, the exclusion list, the volume
// table and the verdict epoch.
#pragma once
#include <stdint.h>

#include "include/oqnzfsd.h"
#include "qnzplat/platform.h"

namespace fsf {

// A REG_DWORD of the product key; false when missing or of another type.
bool ReadProductDword(const WCHAR* name, DWORD* out);

// Sets up (once per process) the shared objects; 0 ready, -1 not available.
int EventServerCreate();
void EventServerDestroy();
// The active flag, counted only while the holder of the server instance lives.
bool EventServerIsActive();

// 1 stored, 0 dropped.
int PostStatusEvent(uint32_t status, uint32_t value);
int PostDetectionEvent(const WCHAR* fullName, uint32_t process);

// The process is in the exclusion list (id and start time both equal).
bool IsExcludedProcess(const PLAT_PROCESS_IDENTITY& who);
// The process runs the engine server's image (looked up in the process table).
bool IsEngineServerProcess(const PLAT_PROCESS_IDENTITY& who);
// The first running process with this image, or false.
bool FindProcessByName(const WCHAR* image, PLAT_PROCESS_IDENTITY* found);

int VolumeTableRegisterShared(const WCHAR* name);
void VolumeTableUnregisterShared(int slot);

// The verdict epoch shared by every process; bumped when the clean-name cache is reset.
uint32_t VerdictEpoch();
void BumpVerdictEpoch();

FSHookEventServer* GetServerInstance();
void ReleaseServerInstance(FSHookEventServer* server);

}  // namespace fsf
