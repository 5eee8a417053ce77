// qnzscan's parts: the device it scans on (with kvorn), the host files it scans and how the
// device sees them, host names as device names, and the report.
#pragma once
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

// A scratch device of this run alone (a fresh folder under $TMPDIR, removed at the end) or
// the one named, attached to this process, with kvorn serving on it. Empty error on success.
struct ScanDevice {
  std::string dir;
  std::string outDir;   // the built programs and out/engine
  long kvornPid = -1;   // started here (stopped at the end), else -1
  bool scratch = false; // made by this run: removed by FinishDevice
  std::string savedCards;     // the named device's own storage-card setting, put back at the end
  bool restoreCards = false;  // set when the scan mounted cards of its own there
  std::string error;
};
// Makes or opens the device and starts kvorn when none serves; AwaitKvorn then waits
// until it serves (the work between the two overlaps its start).
bool PrepareDevice(ScanDevice* device, const std::string& namedDir);
bool AwaitKvorn(ScanDevice* device);
void FinishDevice(ScanDevice* device);

// One regular host file to scan: the path shown for it (as the user named it, the bytes as
// given), where the device sees it, and its size.
struct ScanTarget {
  std::string hostPath;
  std::u16string devicePath;
  uint64_t size = 0;
  bool visited = false;  // met by the device walk
};

// A folder walked on the device: a storage card mounted on a host folder.
struct ScanRoot {
  std::u16string devicePath;  // "\QnzScanN\"
  std::string hostPath;       // as the user named it
};

// Everything the command line names, as the device will see it.
struct ScanPlan {
  std::vector<ScanTarget> targets;
  std::vector<ScanRoot> roots;
  std::unordered_map<std::u16string, size_t> byDevicePath;  // device path -> target
  std::vector<std::string> stagedHostFiles;  // links and copies made for this run, removed at the end
  std::string stagingHost;                   // their folder on the host, removed at the end
  bool cardsMounted = false;  // the storage-card setting was changed
  uint64_t skippedLinks = 0;    // symbolic links met inside a walk
  uint64_t skippedSpecial = 0;  // named pipes, sockets, device nodes
  std::vector<std::string> errors;  // "HOSTPATH: what went wrong"
};

// Makes every PATH visible on the device: folders as storage cards walked by the engine
// client, and every file the device cannot reach under its own name there (a name with
// characters the device refuses or that is not UTF-8, a device path over the device's
// length, a file named on the command line) staged under a device name of its own in the
// device's temporary folder. Symbolic links inside a folder and what is not a regular file
// are skipped and counted; a link named on the command line is followed.
void PlanTargets(const ScanDevice& device, const std::vector<std::string>& paths, ScanPlan* plan);
// Removes what PlanTargets staged.
void RemoveStaged(ScanPlan* plan);

// Host names as device names.
// True when the bytes are UTF-8 and every character is one the device takes in a name.
bool DeviceTakesName(const std::string& name);
// The device form of a host name: UTF-8 characters as themselves, every character the
// device refuses in a name and every byte that is not UTF-8 as the private-use character
// U+F000 + its byte (reversible: the device never shows those as names of its own).
std::u16string DeviceName(const std::string& name);
// UTF-8 text of a device path, for messages.
std::string Utf8(const std::u16string& s);
