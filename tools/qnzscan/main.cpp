// qnzscan: scans host files and folders with kvorn on a device and reports what it found.
// The files are walked and scanned through QNVSeng and krtengine, as the service scans.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "qnv_walk.h"
#include "scan_tool.h"
#include "base/zd_context.h"
#include "base/zd_text.h"

namespace {

// Exit codes, as scanners conventionally give them.
enum { kExitClean = 0, kExitFound = 1, kExitError = 2 };

int Usage(FILE* out) {
  fprintf(out, "usage: qnzscan [--device DIR] PATH...\n");
  return kExitError;
}

int Help() {
  Usage(stdout);
  printf(
      "\nScans host files and folders for malware with the engine server kvorn on a device.\n"
      "Folders are walked through the product's own engine client (QNVSeng and krtengine).\n"
      "Each detection is printed as \"PATH: DETECTION (RECORD)\", followed by the totals.\n"
      "On a terminal a progress line shows the files done, the current folder and MB/s.\n\n"
      "  --device DIR  scan on this device (default: a scratch device of its own)\n\n"
      "exit codes: 0 nothing found, 1 something found, 2 an error\n");
  return kExitClean;
}

std::u16string FromEngineName(const std::string& utf7) {
  ZdContext ctx{0};
  size_t n = 0;
  WCHAR* wide = ZdUtf7ToWide(&ctx, utf7.c_str(), utf7.size(), &n);
  std::u16string out = wide ? std::u16string(wide, n) : std::u16string();
  ZdFree(wide);
  return out;
}

// What the walk reports, kept per target so the report keeps the targets' order.
struct Report {
  std::map<std::u16string, size_t> index;  // device path -> target
  std::vector<ScanTarget>* targets;
  std::vector<std::pair<size_t, Detection>> detections;
  std::vector<std::pair<size_t, std::string>> failures;
  std::string HostPathOf(const WCHAR* devicePath, size_t* at) const {
    auto it = index.find(devicePath ? devicePath : u"");
    *at = it == index.end() ? targets->size() : it->second;
    if (it != index.end()) return (*targets)[it->second].hostPath;
    std::string s;
    for (const WCHAR* p = devicePath; p && *p; ++p) s += *p < 0x80 ? (char)*p : '?';
    return s;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string deviceDir;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--device")) {
      if (++i >= argc) return Usage(stderr);
      deviceDir = argv[i];
    } else if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
      return Help();
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.empty()) return Usage(stderr);

  const auto start = std::chrono::steady_clock::now();
  ScanDevice device;
  if (!PrepareDevice(&device, deviceDir)) {
    fprintf(stderr, "qnzscan: %s\n", device.error.c_str());
    FinishDevice(&device);
    return kExitError;
  }
  std::vector<ScanTarget> targets;
  std::vector<std::string> problems;
  CollectTargets(device, paths, &targets, &problems);
  for (const std::string& p : problems) fprintf(stderr, "qnzscan: %s\n", p.c_str());

  // Walk roots: each mounted folder once, and each copied file.
  Report report;
  report.targets = &targets;
  std::vector<std::u16string> roots;
  for (size_t i = 0; i < targets.size(); ++i) {
    const std::u16string p = FromEngineName(targets[i].engineName);
    report.index[p] = i;
    std::u16string root = p;
    if (p.rfind(u"\\Temp\\", 0) != 0) root = p.substr(0, p.find(u'\\', 1) + 1);  // "\Card\"
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  std::vector<const WCHAR*> rootPointers;
  for (const auto& r : roots) rootPointers.push_back(r.c_str());

  QnvWalkSinks sinks = {&report,
                        [](void* u, const WCHAR* path, const char* record, const char* detection) {
                          auto* r = static_cast<Report*>(u);
                          size_t at = 0;
                          r->HostPathOf(path, &at);
                          r->detections.push_back({at, Detection{record, detection}});
                        },
                        [](void* u, const WCHAR* path, int32_t) {
                          auto* r = static_cast<Report*>(u);
                          size_t at = 0;
                          const std::string host = r->HostPathOf(path, &at);
                          r->failures.push_back({at, host});
                        },
                        isatty(fileno(stdout)) ? stdout : nullptr};
  QnvWalkStats stats = {};
  uint64_t errors = problems.size();
  if (!rootPointers.empty() && QnvWalkScan(rootPointers.data(), rootPointers.size(), &sinks, &stats) != 0) {
    fprintf(stderr, "qnzscan: the engine client cannot reach kvorn\n");
    FinishDevice(&device);
    return kExitError;
  }
  std::stable_sort(report.detections.begin(), report.detections.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& f : report.failures) fprintf(stderr, "%s: the engine could not scan it\n", f.second.c_str());
  for (const auto& d : report.detections) {
    size_t at = d.first;
    const std::string host = at < targets.size() ? targets[at].hostPath : "?";
    printf("%s: %s (%s)\n", host.c_str(), d.second.detectionName.c_str(), d.second.recordName.c_str());
  }
  errors += stats.errors;
  FinishDevice(&device);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("\nfiles scanned: %llu\nbytes: %llu\ndetections: %llu\nerrors: %llu\nelapsed: %.3f s\nspeed: %.2f MB/s\n",
         (unsigned long long)stats.files, (unsigned long long)stats.bytes, (unsigned long long)stats.detections,
         (unsigned long long)errors, seconds, seconds > 0 ? (double)stats.bytes / 1e6 / seconds : 0.0);
  if (errors) return kExitError;
  return stats.detections ? kExitFound : kExitClean;
}
