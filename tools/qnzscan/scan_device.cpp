// qnzscan's device: a scratch device of its own (or the one named) with the default engine
// files, and kvorn started on it when none serves.
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "qnzplat/device.h"
#include "qnzplat/devtool.h"
#include "scan_tool.h"
#include "channel/channel.h"
#include "channel/wire_client.h"
#include "channel/protocol.h"

namespace {

// Time kvorn has to create its channel after it was started.
const int kKvornStartMs = 20000;
const char* const kEngineFiles[] = {"krt.sdb", "krt.asd"};
// Scratch devices are made from this pattern under the temporary folder, one per run, so
// runs at the same time never share a kvorn.
const char kScratchPattern[] = "qnzscan-XXXXXX";
// Folders nftw may hold open while it removes a scratch device.
const int kRemoveOpenFolders = 32;

bool IsFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  out << in.rdbuf();
  return (bool)out;
}

std::string OwnFolder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p = buf;
  return p.substr(0, p.rfind('/'));
}

bool ChannelExists() {
  ShmChannelConfig* config = ShmChannelConfigNew(nullptr);
  ShmClient* client = config ? ShmClientOpen(config) : nullptr;
  const bool ok = client != nullptr;
  ShmClientClose(client);
  ShmChannelConfigFree(config);
  return ok;
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// Removes a whole folder; links are removed, never followed.
void RemoveTree(const std::string& dir) { nftw(dir.c_str(), RemoveOne, kRemoveOpenFolders, FTW_DEPTH | FTW_PHYS); }

void StopKvorn(ScanDevice* d) {
  if (d->kvornPid <= 0) return;
  // A stop request; kvorn ends on its own after the reply.
  uint8_t req[4];
  IpcPutI32(req, KRT_REQ_STOP);
  uint8_t* reply = nullptr;
  uint32_t n = 0;
  const bool stopped = WireRequestOnce(req, sizeof req, SHM_WAIT_FOREVER, &reply, &n) == 0;
  free(reply);
  DWORD code = 0;
  if (!stopped || PlatDeviceWait(d->kvornPid, 10000, &code) != 0) PlatDeviceStopAll(d->dir.c_str());
  d->kvornPid = -1;
}

}  // namespace

bool PrepareDevice(ScanDevice* d, const std::string& namedDir) {
  const char* out = getenv("QNZ_OUT_DIR");
  d->outDir = out && *out ? out : OwnFolder();
  if (!namedDir.empty()) {
    d->dir = namedDir;
    struct stat st;
    if (stat((d->dir + "/fs").c_str(), &st) != 0 && PlatDeviceCreate(d->dir.c_str(), d->outDir.c_str()) != 0) {
      d->error = "cannot create the device " + d->dir;
      return false;
    }
  } else {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + kScratchPattern;
    if (!mkdtemp(&pattern[0])) {
      d->error = "cannot make a scratch device in " + pattern.substr(0, pattern.rfind('/'));
      return false;
    }
    d->dir = pattern;
    d->scratch = true;
    if (PlatDeviceCreate(d->dir.c_str(), d->outDir.c_str()) != 0) {
      d->error = "cannot create the scratch device " + d->dir;
      return false;
    }
    // The default engine files of the build.
    const std::string home = d->dir + "/fs/krt.fs";
    mkdir(home.c_str(), 0755);
    for (const char* f : kEngineFiles) {
      const std::string from = d->outDir + "/engine/" + f;
      if (IsFile(from) && !CopyFile(from, home + "/" + f)) {
        d->error = std::string("cannot install ") + f + " on the device";
        return false;
      }
    }
  }
  if (PlatAttachDevice(d->dir.c_str()) != 0) {
    d->error = d->dir + " is not a device";
    return false;
  }
  if (ChannelExists()) return true;
  d->kvornPid = PlatDeviceSpawn(d->dir.c_str(), "kvorn.exe", nullptr);
  if (d->kvornPid <= 0) {
    d->error = "kvorn cannot be started on the device";
    return false;
  }
  for (int waited = 0; waited < kKvornStartMs && !ChannelExists(); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!ChannelExists()) {
    d->error = "kvorn did not start serving";
    return false;
  }
  return true;
}

void FinishDevice(ScanDevice* d) {
  StopKvorn(d);
  if (!d->scratch) return;
  // Nothing of this run may outlive its device.
  PlatDeviceStopAll(d->dir.c_str());
  RemoveTree(d->dir);
  d->scratch = false;
}
