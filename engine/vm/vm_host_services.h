// The detection programs' host services 10 to 24: memory and string operations over machine
// memory, and the remedies a cleaning program needs (files, processes, registry, starting a
// program, a verified download), all acting on the device through the platform's calls.
#pragma once
#include <stdint.h>

#include "base/zd_context.h"
#include "qnzplat/platform.h"
#include "vm/scan_vm.h"

struct EngineStream;

// How service 16 reaches the network. The update layer provides the implementation; the
// machine layer only calls through it.
struct VmHostDownload {
  void* self;
  // Fetches the URL's whole body into a new stream (open, any position): 0 with *body, or
  // VM_HOST_SESSION_FAILED (no network session) or VM_HOST_DOWNLOAD_FAILED.
  int32_t (*Fetch)(void* self, ZdContext* ctx, const char* url, EngineStream** body);
  // Checks the body's signed trailer exactly as updates check theirs and cuts the stream
  // to the content before it: 0, or -1 (the body must not be used).
  int32_t (*Verify)(void* self, ZdContext* ctx, EngineStream* body);
};

// The registry call tree deletion goes through (the platform's, but tests put a failing
// one in to show that a key that cannot be deleted ends the walk).
typedef LONG (*VmHostDeleteKeyFn)(HKEY key, LPCWSTR subKey);

struct VmHostServices {
  ZdContext* ctx;
  const VmHostDownload* download;  // null: service 16 answers VM_HOST_SESSION_FAILED
  VmHostDeleteKeyFn deleteKey;

  // Fills the record: the engine context, the download implementation (may be null) and
  // the platform's registry delete. 0.
  static int32_t Install(ZdContext* ctx, VmHostServices* services, const VmHostDownload* download);
  static void Uninstall(VmHostServices* services);
  // Runs one service with r0 to r2 as arguments. Answers 0 or a positive result code,
  // which HOSTCALL takes as success; numbers without a service answer VM_HOST_UNAVAILABLE
  // and change nothing.
  static int32_t Dispatch(ScanVm* vm, uint32_t service, VmHostServices* services);
  // A host-call record that answers every service through Dispatch (tests, tools).
  static ScanVmHostCall HostCall(VmHostServices* services);
};

// Deletes a device folder and everything in it. Symbolic links inside are never followed:
// the file system reports them as entries that are not folders and refuses to delete them,
// so what they point to stays. 0, VM_HOST_DELETE_FAILED or VM_HOST_NO_MEMORY.
int32_t DeleteFolderTree(ZdContext* ctx, const WCHAR* folder);

// Deletes the sub-key name of key with everything below it, stopping at the first sub-key
// that cannot be deleted. 0, VM_HOST_KEY_OPEN_FAILED, VM_HOST_REG_DELETE_FAILED or
// VM_HOST_NO_MEMORY.
int32_t RegDeleteKeyTree(VmHostServices* services, HKEY key, const WCHAR* name);
