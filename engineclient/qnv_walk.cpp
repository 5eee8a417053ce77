// The scan tool's walk through QNVSeng: call-backs that choose and count files, report
// detections, failures and what was not scanned whole, and redraw one progress line.
#include "qnv_walk.h"

#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "qnvseng.h"

namespace {

// The progress line is redrawn at most this often, in seconds.
const double kProgressEvery = 0.1;

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

std::string Narrow(const WCHAR* w) {
  std::string s;
  for (; w && *w; ++w) {
    const uint32_t c = *w;
    if (c < 0x80) {
      s += (char)c;
    } else if (c < 0x800) {
      s += (char)(0xC0 | (c >> 6));
      s += (char)(0x80 | (c & 0x3F));
    } else {
      s += (char)(0xE0 | (c >> 12));
      s += (char)(0x80 | ((c >> 6) & 0x3F));
      s += (char)(0x80 | (c & 0x3F));
    }
  }
  return s;
}

struct WalkState {
  const QnvWalkSinks* sinks;
  QnvWalkStats* stats;
  double start;
  double lastDraw;
  bool drawn;
  std::u16string currentFile;
  std::string currentFolder;
  bool progressFolders;  // the caller names the folders
};

void ClearProgress(WalkState* w) {
  if (w->sinks->progress && w->drawn) {
    fputs("\r\033[K", w->sinks->progress);
    fflush(w->sinks->progress);
    w->drawn = false;
  }
}

void DrawProgress(WalkState* w, bool force) {
  FILE* out = w->sinks->progress;
  if (!out) return;
  const double now = Now();
  if (!force && now - w->lastDraw < kProgressEvery) return;
  w->lastDraw = now;
  const double seconds = now - w->start;
  std::string folder = w->currentFolder;
  if (folder.size() > 50) folder = "..." + folder.substr(folder.size() - 47);
  fprintf(out, "\r\033[K%llu files  %s  %.1f MB/s", (unsigned long long)w->stats->files, folder.c_str(),
          seconds > 0 ? (double)w->stats->bytes / 1e6 / seconds : 0.0);
  fflush(out);
  w->drawn = true;
}

uint64_t FileSize(const WCHAR* path) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(path, &data);
  if (!h || h == INVALID_HANDLE_VALUE) return 0;
  FindClose(h);
  return ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

int OnFile(void* user, PathRecord* record) {
  auto* w = static_cast<WalkState*>(user);
  uint64_t size = 0;
  if (w->sinks->accept) {
    if (!w->sinks->accept(w->sinks->user, record->path, &size)) return KRT_RESULT_SKIP;
  } else {
    size = FileSize(record->path);
  }
  w->currentFile = record->path;
  if (w->progressFolders) {
    const char* folder = w->sinks->folderOf(w->sinks->user, record->path);
    w->currentFolder = folder ? folder : "";
  }
  w->stats->files += 1;
  w->stats->bytes += size;
  DrawProgress(w, false);
  return KRT_RESULT_CLEAN;
}

int OnFolder(void* user, PathRecord* record) {
  auto* w = static_cast<WalkState*>(user);
  if (!w->progressFolders) w->currentFolder = Narrow(record->path);
  DrawProgress(w, false);
  return KRT_RESULT_CLEAN;
}

int OnDetection(void* user, QnvSession* s, const WCHAR* path, const WCHAR*) {
  auto* w = static_cast<WalkState*>(user);
  ClearProgress(w);
  // The list runs from the reply's last record; detections are reported in reply order.
  std::vector<const KrtResultNode*> nodes;
  for (const KrtResultNode* n = s->currentList ? s->currentList->head : nullptr; n; n = n->next) nodes.push_back(n);
  for (size_t i = nodes.size(); i-- > 0;) {
    w->stats->detections += 1;
    if (w->sinks->onDetection)
      w->sinks->onDetection(w->sinks->user, path, nodes[i]->innerName ? nodes[i]->innerName : "",
                            nodes[i]->name ? nodes[i]->name : "", nodes[i]->variant ? nodes[i]->variant : "",
                            nodes[i]->second);
  }
  return KRT_RESULT_CLEAN;
}

// Every scan error comes as a KrtScanError: an item of a scanned file that was not scanned
// whole carries its inner name; a file that could not be scanned at all has none. Either
// way the walk goes on.
int OnScanError(void* user, int32_t* code) {
  auto* w = static_cast<WalkState*>(user);
  ClearProgress(w);
  const auto* e = reinterpret_cast<const KrtScanError*>(code);
  if (e && e->innerName) {
    w->stats->incomplete += 1;
    if (w->sinks->onIncomplete) w->sinks->onIncomplete(w->sinks->user, w->currentFile.c_str(), e->code, e->innerName);
    return KRT_RESULT_CLEAN;
  }
  w->stats->errors += 1;
  if (w->stats->files) w->stats->files -= 1;  // not scanned after all
  // The engine's reason when kvorn gave one, else the scan-error code.
  const int32_t why = e ? (e->engineCode ? e->engineCode : e->code) : 0;
  if (w->sinks->onError) w->sinks->onError(w->sinks->user, w->currentFile.c_str(), why);
  return KRT_RESULT_CLEAN;
}

void ScanOne(const QnvApi& api, QnvSession* s, WalkState* w, const WCHAR* path) {
  w->currentFile = path;
  if (api.QnvRunScanPath(s, path, KRT_WALK_DEPTH) == KRT_RESULT_ERROR) {
    ClearProgress(w);
    w->stats->errors += 1;
    if (w->sinks->onError) w->sinks->onError(w->sinks->user, path, 0);
  }
}

}  // namespace

namespace {
QnvApi gApi;
}

int QnvWalkBind(void) { return gApi.module || QnvApiBind(&gApi) == 0 ? 0 : -1; }

int QnvWalkScan(const WCHAR* const* paths, size_t count, const QnvWalkSinks* sinks, QnvWalkStats* stats) {
  if (QnvWalkBind() != 0) return -1;
  const QnvApi& api = gApi;
  QnvSession* s = api.QnvOpen();
  if (!s) return -1;
  memset(stats, 0, sizeof *stats);
  WalkState w = {sinks, stats, Now(), 0, false, {}, {}, sinks->progress && sinks->folderOf};
  api.QnvSetFileCallback(s, OnFile, &w);
  api.QnvSetDirCallback(s, OnFolder, &w);
  api.QnvSetDetectionCallback(s, OnDetection, &w);
  api.QnvSetErrorCallback(s, OnScanError, &w);
  for (size_t i = 0; i < count; ++i) ScanOne(api, s, &w, paths[i]);
  while (sinks->next) {
    const WCHAR* path = sinks->next(sinks->user);
    if (!path) break;
    ScanOne(api, s, &w, path);
  }
  DrawProgress(&w, true);
  ClearProgress(&w);
  api.QnvClose(s);
  return 0;
}
