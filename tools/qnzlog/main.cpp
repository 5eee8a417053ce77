// qnzlog: lists the history log (history.dat and history.log) newest first and checks it,
// with the log's own decoder, checks and walk order. Reads only; never changes the files.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "history/history_check.h"
#include "history/history_limits.h"
#include "qnzplat/wstr.h"

namespace {

// Loads the index file and the record file whole into memory and hands both to HistoryCheckImage,
// which fills a report and is given PrintEntry as a callback when entries are to be listed. main
// uses the same check for both commands: show passes the callback and adds a short total, check
// passes none and prints the figures of the report. Either way the return value of the check
// decides between exit 0 and 1.
const char kUsage[] =
    "usage: qnzlog [show] PATH    list the entries newest first\n"
    "       qnzlog check PATH     check both files; exit 1 on any problem\n"
    "PATH is the log folder (holding history.dat and history.log) or a device folder.\n";

// Largest record file read: every slot of the largest capacity at the record bound.
const uint64_t kMaxRecordFileBytes = (uint64_t)kHistoryMaxCapacity * kHistoryRecordMaxBytes * 4;

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// 1 read, 0 missing, -1 unreadable or too large.
int ReadAll(const std::string& path, uint64_t limit, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  // fopen fails for a missing and for an unreadable file alike; Exists tells the two apart.
  if (!f) return Exists(path) ? -1 : 0;
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    if (out->size() + n > limit) {
      fclose(f);
      return -1;
    }
    out->append(buf, n);
  }
  bool bad = ferror(f) != 0;
  fclose(f);
  return bad ? -1 : 1;
}

const char* CategoryName(int c) {
  static const char* const names[] = {"detection", "scan", "update", "on-access", "message scanning"};
  return c >= 0 && c < 5 ? names[c] : nullptr;
}

std::string Text(const uint8_t* at, uint32_t units) {
  std::u16string w(units, 0);
  // units counts 16-bit units, so 2 * units bytes are read, low byte first: 41 00 gives 'A'. Going
  // byte by byte needs no alignment and does not depend on the host's byte order.
  for (uint32_t i = 0; i < units; ++i) w[i] = (char16_t)(at[2 * i] | (at[2 * i + 1] << 8));
  std::string s = PlatWideToUtf8(w);
  // Control characters become '?', so a line feed in a text cannot split an entry's line. The
  // bytes of multi-byte UTF-8 characters are 0x80 or more and stay.
  for (char& c : s)
    if ((unsigned char)c < 0x20) c = '?';
  return s;
}

void PrintEntry(void*, int slot, const HistoryRecordHead* h, const uint8_t* text1, const uint8_t* text2) {
  const char* cat = CategoryName(h->category);
  char catText[32];
  if (!cat) {
    snprintf(catText, sizeof catText, "category %d", (int)h->category);
    cat = catText;
  }
  // The strings made by Text live until the end of this statement, so their c_str() pointers hold
  // while printf runs.
  printf("%4d  %04d/%02d/%02d %02d:%02d:%02d  %s  severity %d  code %d  %s | %s\n", slot, h->time.year,
         h->time.month, h->time.day, h->time.hour, h->time.minute, h->time.second, cat, (int)h->severity,
         (int)h->code, Text(text1, h->length1).c_str(), Text(text2, h->length2).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  const char* path = nullptr;
  if (argc == 2 && strcmp(argv[1], "-h") && strcmp(argv[1], "--help")) {
    path = argv[1];
  } else if (argc == 3 && (!strcmp(argv[1], "show") || !strcmp(argv[1], "check"))) {
    check = !strcmp(argv[1], "check");
    path = argv[2];
  }
  if (!path) {
    // With one argument path is null only for -h or --help, so that case is help on stdout with 0;
    // the rest is misuse.
    fputs(kUsage, argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  std::string folder = path;
  // A folder with fs in it is taken for a device folder, and the log is looked for below it.
  if (IsDir(folder + "/fs")) folder += "/fs/Program Files/Quendra Mobile/wrk/log";
  std::string index, records;
  int ri = ReadAll(folder + "/history.dat", kHistoryMaxIndexBytes, &index);
  int rr = ReadAll(folder + "/history.log", kMaxRecordFileBytes, &records);
  // The index must exist, but a missing record file (rr 0) goes on to the check as an empty one.
  if (ri <= 0 || rr < 0) {
    fprintf(stderr, "qnzlog: %s/%s: %s\n", folder.c_str(), ri <= 0 ? "history.dat" : "history.log",
            (ri == 0) ? "no such file" : "cannot read it (or larger than a log can be)");
    return 1;
  }
  HistoryImageReport r;
  int rc = HistoryCheckImage((const uint8_t*)index.data(), index.size(), (const uint8_t*)records.data(),
                             records.size(), &r, check ? nullptr : PrintEntry, nullptr);
  // Only mentioned in the check output; these files do not change the exit status.
  bool leftovers = Exists(folder + "/history_2.dat") || Exists(folder + "/history_2.log");
  if (!check) {
    if (!r.headerOk) fprintf(stderr, "qnzlog: the index header is damaged; the service starts the log again\n");
    printf("entries: %u of capacity %u\n", r.readable, (unsigned)r.header.capacity);
    return rc == 0 ? 0 : 1;
  }
  printf("index: %zu bytes, capacity %u, next slot %u, wrapped %u, data end %u%s\n", index.size(),
         (unsigned)r.header.capacity, (unsigned)r.header.nextSlot, (unsigned)r.header.wrapped,
         (unsigned)r.header.dataEnd, r.headerOk ? "" : " (damaged)");
  printf("records: %zu bytes, %llu in intact records, furthest ends at %u\n", records.size(),
         (unsigned long long)r.liveBytes, r.liveEnd);
  printf("entries: %u used, %u intact, %u damaged, %u overlapping\n", r.used, r.readable, r.damaged, r.overlaps);
  if (leftovers) printf("history_2 files present: the next start finishes or drops a capacity change\n");
  puts(rc == 0 ? "ok" : "problems found");
  return rc == 0 ? 0 : 1;
}
