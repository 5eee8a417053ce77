// qnzscan's parts: the device it scans on (with kvorn), the files it scans, the requests.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

// A scratch device of this run alone (a fresh folder under $TMPDIR, removed at the end) or
// the one named, attached to this process, with kvorn serving on it. Empty error on success.
struct ScanDevice {
  std::string dir;
  std::string outDir;   // the built programs and out/engine
  long kvornPid = -1;   // started here (stopped at the end), else -1
  bool scratch = false; // made by this run: removed by FinishDevice
  std::string error;
};
bool PrepareDevice(ScanDevice* device, const std::string& namedDir);
void FinishDevice(ScanDevice* device);

// One file to scan: where it is on the host and its engine name on the device (UTF-7).
struct ScanTarget {
  std::string hostPath;
  std::string engineName;
  uint64_t size;
};
// Makes every PATH visible on the device (folders as storage cards, single files copied
// into the device's temporary folder) and lists the files. Paths that cannot be used are
// put into errors.
void CollectTargets(const ScanDevice& device, const std::vector<std::string>& paths, std::vector<ScanTarget>* targets,
                    std::vector<std::string>* errors);

struct Detection {
  std::string recordName;
  std::string detectionName;
};
// Request 9 (scan type 1, content type 7): 0 with the detections, else -1 with the error
// text.
int ScanOne(const std::string& engineName, std::vector<Detection>* detections, std::string* error);
