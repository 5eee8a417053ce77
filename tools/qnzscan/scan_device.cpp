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
const int kKvornPollUs = 500;
const int kKvornRestarts = 3;
// What a scan runs on a scratch device: kvorn and the engine client libraries.
const char* const kScanPrograms[] = {"kvorn", "libkrtengine.so", "libQNVSeng.so", "libOQNZCommon.so", nullptr};
// Scratch devices are made from this pattern under the temporary folder, one per run, so
// runs at the same time never share a kvorn.
const char kScratchPattern[] = "qnzscan-XXXXXX";
// Longest storage-card setting read back from a named device.
const size_t kCardSettingMax = 4096;
// Folders nftw may hold open while it removes a scratch device.
const int kRemoveOpenFolders = 32;

std::string OwnFolder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p = buf;
  return p.substr(0, p.rfind('/'));
}

bool ChannelExists() { return WireChannelExists() != 0; }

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
    // A device made here is made as `qnz device create` makes one; an existing one is used
    // with whatever engine files it holds.
    if (stat((d->dir + "/fs").c_str(), &st) != 0 &&
        (PlatDeviceCreate(d->dir.c_str(), d->outDir.c_str()) != 0 ||
         PlatDeviceInstallEngine(d->dir.c_str(), (d->outDir + "/engine").c_str()) != 0)) {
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
    if (PlatDeviceCreateScratch(d->dir.c_str(), d->outDir.c_str(), kScanPrograms, (d->outDir + "/engine").c_str()) !=
        0) {
      d->error = "cannot create the scratch device " + d->dir;
      return false;
    }
  }
  if (PlatAttachDevice(d->dir.c_str()) != 0) {
    d->error = d->dir + " is not a device";
    return false;
  }
  // The scan mounts its own storage cards; a named device gets its own setting back.
  if (!d->scratch) {
    char cards[kCardSettingMax] = "";
    PlatDeviceSetting("storage_cards", cards, sizeof cards);  // "" when it is not set
    d->savedCards = cards;
  }
  if (!d->scratch && ChannelExists()) return true;  // a fresh device has no kvorn yet
  d->kvornPid = PlatDeviceSpawn(d->dir.c_str(), "kvorn.exe", nullptr);
  if (d->kvornPid <= 0) {
    d->error = "kvorn cannot be started on the device";
    return false;
  }
  return true;
}

bool AwaitKvorn(ScanDevice* d) {
  if (d->kvornPid <= 0) return true;  // it served already
  // Looked at often: kvorn serves within a few milliseconds, and the scan waits for it.
  // A kvorn that ends before it serves (it met channel objects still held from an earlier
  // one) is started again, a few times, before the scan gives up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKvornStartMs);
  int restarts = 0;
  while (!ChannelExists() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(kKvornPollUs));
    DWORD code = 0;
    if (ChannelExists() || PlatDeviceWait(d->kvornPid, 0, &code) != 0) continue;  // still starting
    if (++restarts > kKvornRestarts) break;
    d->kvornPid = PlatDeviceSpawn(d->dir.c_str(), "kvorn.exe", nullptr);
    if (d->kvornPid <= 0) break;
  }
  if (!ChannelExists()) {
    d->error = "kvorn did not start serving";
    return false;
  }
  return true;
}

void FinishDevice(ScanDevice* d) {
  // A scratch device is thrown away whole, kvorn's state with it: its programs are ended
  // at once. On a named device kvorn is asked to stop and saves its state.
  if (!d->scratch) {
    AwaitKvorn(d);  // a stop request needs a kvorn that serves
    StopKvorn(d);
  }
  if (d->restoreCards) PlatSetDeviceSetting("storage_cards", d->savedCards.c_str());
  d->restoreCards = false;
  if (!d->scratch) return;
  // Nothing of this run may outlive its device.
  PlatDeviceStopAll(d->dir.c_str());
  RemoveTree(d->dir);
  d->scratch = false;
}
