// Download remedy (16): the URL's body through the installed download implementation, its
// signed trailer checked, then the content written over the destination file. Nothing is
// written unless the body verified; the file is created anew or cut to the new content.
#include "vm/vm_host_internal.h"

#include <string.h>

#include "base/engine_stream.h"

namespace {

// Copies the stream's content (from its start) into the file. 0 or VM_HOST_FILE_FAILED.
int32_t WriteContent(ZdContext* ctx, EngineStream* body, HANDLE file) {
  if (StreamSeek(body, 0, ZD_SEEK_SET) != 0) return VM_HOST_FILE_FAILED;
  uint8_t* piece = static_cast<uint8_t*>(ZdAlloc(ctx, VM_HOST_WRITE_PIECE));
  if (!piece) return VM_HOST_NO_MEMORY;
  int32_t rc = 0;
  for (;;) {
    const int32_t n = StreamRead(body, piece, (int32_t)VM_HOST_WRITE_PIECE);
    if (n == 0) break;
    DWORD written = 0;
    if (n < 0 || !WriteFile(file, piece, (DWORD)n, &written, nullptr) || written != (DWORD)n) {
      rc = VM_HOST_FILE_FAILED;
      break;
    }
  }
  ZdFree(piece);
  return rc;
}

}  // namespace

int32_t VmHostDownloadFile(ScanVm* vm, VmHostServices* services) {
  const uint8_t* url = nullptr;
  uint32_t urlLength = 0;
  WCHAR* path = nullptr;
  int32_t rc = VmHostMapString(vm, ScanVmGetRegister(vm, 0), &url, &urlLength);
  if (rc == 0) rc = VmHostWideArgument(vm, services->ctx, ScanVmGetRegister(vm, 1), &path);
  if (rc != 0) return rc;
  if (!services->download) {
    ZdFree(path);
    return VM_HOST_SESSION_FAILED;
  }
  // The URL is used as a C string of its own: machine memory may change under a later call.
  char* urlText = static_cast<char*>(ZdAlloc(services->ctx, (size_t)urlLength + 1));
  if (!urlText) {
    ZdFree(path);
    return VM_HOST_NO_MEMORY;
  }
  memcpy(urlText, url, urlLength);
  urlText[urlLength] = 0;
  EngineStream* body = nullptr;
  const VmHostDownload* d = services->download;
  rc = d->Fetch(d->self, services->ctx, urlText, &body);
  ZdFree(urlText);
  if (rc == 0 && d->Verify(d->self, services->ctx, body) != 0) rc = VM_HOST_DOWNLOAD_FAILED;
  if (rc == 0) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      rc = VM_HOST_FILE_FAILED;
    } else {
      rc = WriteContent(services->ctx, body, file);
      if (!CloseHandle(file) && rc == 0) rc = VM_HOST_FILE_FAILED;
      // A file cut short would pass for the download.
      if (rc != 0) DeleteFileW(path);
    }
  }
  if (body) {
    StreamClose(body);
    StreamRelease(body);
  }
  ZdFree(path);
  return rc;
}
