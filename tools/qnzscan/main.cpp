// qnzscan: scans host files and folders with kvorn on a device and reports what it found.
// The files are walked and scanned through QNVSeng and krtengine, as the service scans.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "qnv_walk.h"
#include "scan_report.h"
#include "scan_tool.h"

namespace {

// Exit codes, as scanners conventionally give them.
enum { kExitClean = 0, kExitFound = 1, kExitError = 2 };

// Returns the error code so that a caller can print and exit in one statement; Help drops that
// value because asking for help is no error.
int Usage(FILE* out) {
  fprintf(out, "usage: qnzscan [--device DIR] [--] PATH...\n");
  return kExitError;
}

int Help() {
  Usage(stdout);
  printf(
      "\nScans host files and folders for malware with the engine server kvorn on a device.\n"
      "Folders are walked through the product's own engine client (QNVSeng and krtengine);\n"
      "symbolic links inside them and what is not a regular file are skipped and counted.\n"
      "Each detection is printed once per file and place as \"PATH: DETECTION (RECORD)\", or\n"
      "\"PATH/INNER-NAME: DETECTION (RECORD)\" when it was found in an entry of a container\n"
      "(\"a.zip/b.tar/e.com\"); what could not be scanned whole as\n"
      "\"PATH: not fully scanned: REASON (INNER-NAME)\", then the totals.\n"
      "On a terminal a progress line shows the files done, the current folder and MB/s.\n\n"
      "  --device DIR  scan on this device (default: a scratch device of its own)\n"
      "  --            the arguments after it are paths, even when they start with '-'\n\n"
      "exit codes: 0 nothing found, 1 something found, 2 an error and nothing found\n");
  return kExitClean;
}

// What the walk tells, kept per target so the report keeps the targets' order.
struct Run {
  // Borrowed, not owned: the callbacks set the visited marks in the plan through it.
  ScanPlan* plan;
  ScanReport report;
  // Moves only forward, so the sweep after the walks looks at each target at most once.
  size_t nextUnvisited = 0;
  std::string folderShown;  // the progress line's folder

  // The target of a device path, or the plan's size when none.
  size_t TargetOf(const WCHAR* devicePath) const {
    // A null path is looked up as the empty string. The size returned for an unknown path is also
    // the index of the extra slot that ScanReport::Begin adds, so such results are still kept and
    // print last.
    auto it = plan->byDevicePath.find(devicePath ? devicePath : u"");
    return it == plan->byDevicePath.end() ? plan->targets.size() : it->second;
  }
  // The host path of a device path the walk reports: a target's, a walked folder's, or
  // (never expected) the device path itself.
  std::string HostPathOf(const WCHAR* devicePath) const {
    const size_t at = TargetOf(devicePath);
    if (at < plan->targets.size()) return plan->targets[at].hostPath;
    const std::u16string p = devicePath ? devicePath : u"";
    // Roots are stored with a trailing backslash, so a folder reported as "\QnzScan1" matches only
    // through the second comparison.
    for (const ScanRoot& r : plan->roots)
      if (r.devicePath == p || r.devicePath == p + u"\\") return r.hostPath;
    return Utf8(p);
  }
};

// The lambdas capture nothing, and all their state comes through the user pointer. The Run must
// therefore stay at the same address until the walk has ended.
QnvWalkSinks Sinks(Run* run) {
  QnvWalkSinks sinks = {};
  sinks.user = run;
  sinks.accept = [](void* u, const WCHAR* path, uint64_t* size) -> int {
    auto* r = static_cast<Run*>(u);
    const size_t at = r->TargetOf(path);
    // Links, pipes and device nodes the walk meets are no targets; nor is a file met twice.
    if (at >= r->plan->targets.size() || r->plan->targets[at].visited) return 0;
    // This mark does two jobs: it refuses the same path a second time, and it tells the next
    // callback to pass over this target.
    r->plan->targets[at].visited = true;
    *size = r->plan->targets[at].size;
    return 1;
  };
  sinks.next = [](void* u) -> const WCHAR* {
    // Whatever the walks did not reach is scanned by its own path, so nothing is left out.
    auto* r = static_cast<Run*>(u);
    // The index advances before the test, so a target is never offered twice even though this
    // callback sets no mark. With three targets of which the first and last were visited, the
    // first call gives the second target and the next call gives null. The returned pointer
    // belongs to the plan, whose target list must not change during the scan.
    while (r->nextUnvisited < r->plan->targets.size()) {
      const ScanTarget& t = r->plan->targets[r->nextUnvisited++];
      if (!t.visited) return t.devicePath.c_str();
    }
    return nullptr;
  };
  sinks.onDetection = [](void* u, const WCHAR* path, const char* inner, const char* record, const char* detection,
                         int32_t value5) {
    auto* r = static_cast<Run*>(u);
    // The target index decides where the result is filed and printed; the host path is only the
    // text shown.
    r->report.AddResult(r->TargetOf(path), r->HostPathOf(path), inner, record, detection, value5);
  };
  sinks.onError = [](void* u, const WCHAR* path, int32_t code) {
    auto* r = static_cast<Run*>(u);
    r->report.AddFailure(r->TargetOf(path), r->HostPathOf(path), code);
  };
  sinks.onIncomplete = [](void* u, const WCHAR* path, int32_t code, const char* inner) {
    auto* r = static_cast<Run*>(u);
    r->report.AddIncomplete(r->TargetOf(path), r->HostPathOf(path), code, inner);
  };
  // Null when the output is redirected, so progress text does not mix with the report in a file or
  // pipe.
  sinks.progress = isatty(fileno(stdout)) ? stdout : nullptr;
  sinks.folderOf = [](void* u, const WCHAR* path) -> const char* {
    auto* r = static_cast<Run*>(u);
    const std::string host = r->HostPathOf(path);
    const size_t slash = host.rfind('/');
    // Kept in the Run because the returned pointer must outlive this call; the next call
    // overwrites it. "docs/a.txt" shows "docs", and "a.txt" shows ".".
    r->folderShown = slash == std::string::npos ? std::string(".") : host.substr(0, slash);
    return r->folderShown.c_str();
  };
  return sinks;
}

}  // namespace

int main(int argc, char** argv) {
  std::string deviceDir;
  std::vector<std::string> paths;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (options && !strcmp(a, "--")) {
      options = false;
    } else if (options && !strcmp(a, "--device")) {
      // The argument after --device is taken as the folder whatever it looks like, even when it
      // starts with '-'.
      if (++i >= argc) return Usage(stderr);
      deviceDir = argv[i];
    } else if (options && (!strcmp(a, "-h") || !strcmp(a, "--help"))) {
      return Help();
    } else if (options && a[0] == '-' && a[1]) {
      fprintf(stderr, "qnzscan: unknown option '%s' (a path that starts with '-' goes after --)\n", a);
      return Usage(stderr);
    } else {
      // A lone "-" also lands here as a path, since the option test needs a second character.
      paths.push_back(a);
    }
  }
  if (paths.empty()) return Usage(stderr);

  // Started before the device is prepared, so the elapsed time and the speed include making the
  // device and waiting for kvorn.
  const auto start = std::chrono::steady_clock::now();
  ScanDevice device;
  if (!PrepareDevice(&device, deviceDir)) {
    fprintf(stderr, "qnzscan: %s\n", device.error.c_str());
    // Needed even after a failure: the device is marked scratch as soon as its folder exists, so a
    // half-made one is removed here.
    FinishDevice(&device);
    return kExitError;
  }
  ScanPlan plan;
  PlanTargets(device, paths, &plan);

  Run run;
  run.plan = &plan;
  // Must follow the planning, because the report needs the final number of targets for its slots.
  run.report.Begin(plan.targets.size());
  std::vector<const WCHAR*> roots;
  // These pointers borrow the strings in the plan, so its roots must stay unchanged until the scan
  // returns.
  for (const ScanRoot& r : plan.roots) roots.push_back(r.devicePath.c_str());
  const QnvWalkSinks sinks = Sinks(&run);
  QnvWalkStats stats = {};
  bool reached = true;
  // With no targets the engine is never bound, and reached stays true so that planning errors and
  // totals are still printed.
  if (!plan.targets.empty()) {
    // The engine client loads while kvorn starts.
    QnvWalkBind();
    if (!AwaitKvorn(&device)) {
      fprintf(stderr, "qnzscan: %s\n", device.error.c_str());
      RemoveStaged(&plan);
      FinishDevice(&device);
      return kExitError;
    }
    reached = QnvWalkScan(roots.data(), roots.size(), &sinks, &stats) == 0;
  }
  // Done while the device folder still exists, since the staged files lie inside it.
  RemoveStaged(&plan);
  // Must be set before FinishDevice, which reads and clears it. A scratch device is deleted, so
  // only a named one whose cards were changed needs its setting back.
  device.restoreCards = plan.cardsMounted && !device.scratch;
  FinishDevice(&device);
  if (!reached) {
    fprintf(stderr, "qnzscan: the engine client cannot reach kvorn\n");
    return kExitError;
  }

  for (const std::string& e : plan.errors) fprintf(stderr, "%s\n", e.c_str());
  run.report.Print(stdout, stderr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const ScanTotals t = run.report.Totals();
  const uint64_t errors = plan.errors.size() + t.errors;
  printf("\nfiles scanned: %llu\nbytes: %llu\ninfected files: %llu\ndetections: %llu\nspam verdicts: %llu\n",
         (unsigned long long)stats.files, (unsigned long long)stats.bytes, (unsigned long long)t.infectedFiles,
         (unsigned long long)t.detections, (unsigned long long)t.spam);
  printf("skipped: %llu (symbolic links: %llu, not regular files: %llu)\n",
         (unsigned long long)(plan.skippedLinks + plan.skippedSpecial), (unsigned long long)plan.skippedLinks,
         (unsigned long long)plan.skippedSpecial);
  // A megabyte is 1,000,000 bytes here: 5,000,000 bytes in 2 seconds print as 2.50 MB/s.
  printf("errors: %llu\nelapsed: %.3f s\nspeed: %.2f MB/s\n", (unsigned long long)errors, seconds,
         seconds > 0 ? (double)stats.bytes / 1e6 / seconds : 0.0);
  // Detections win over errors, so a run with both exits with 1. Spam verdicts alone do not change
  // the exit code.
  if (t.detections) return kExitFound;
  return errors ? kExitError : kExitClean;
}
