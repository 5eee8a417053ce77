// The history test helpers.
#include "history_files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace {
// Both files of the log live here, "history.dat" and "history.log", as does the history_2 pair of
// a capacity change.
const char kLogFolder[] = "\\Program Files\\Quendra Mobile\\wrk\\log\\";
}

std::string HistoryDevice::LogFile(const char* name) const { return HostPath(std::string(kLogFolder) + name); }

std::string HistoryDevice::ReadLogFile(const char* name) const { return ReadHostFile(std::string(kLogFolder) + name); }

void HistoryDevice::WriteLogFile(const char* name, const std::string& bytes) const {
  // Truncating matters: a shorter string must not leave the tail of the old file behind. The
  // stream closes on return, so the next read sees the whole content.
  std::ofstream out(LogFile(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool HistoryDevice::LogFileExists(const char* name) const {
  struct stat st;
  return stat(LogFile(name).c_str(), &st) == 0;
}

int HistoryDevice::CheckFiles(HistoryImageReport* report) const {
  std::string index = ReadLogFile("history.dat");
  std::string records = ReadLogFile("history.log");
  return HistoryCheckImage((const uint8_t*)index.data(), index.size(), (const uint8_t*)records.data(), records.size(),
                           report, nullptr, nullptr);
}

std::vector<std::string> HistoryDevice::Walk(HistoryLog* log) {
  std::vector<std::string> texts;
  HistoryIterator it;
  for (HistoryRecord* r = it.Begin(log); r; r = it.Next()) {
    texts.push_back(PlatWideToUtf8(r->text1()));
    // A capacity above 1000 is refused, so a sound walk ends long before this. A circular one
    // returns 2001 texts and fails the caller's comparison instead of hanging.
    if (texts.size() > 2000) break;  // a walk that does not end
  }
  return texts;
}

void HistoryDevice::AddNumbered(HistoryLog* log, int first, int last, const char* prefix, int pathUnits) {
  std::u16string path(pathUnits, u'p');
  for (int i = first; i <= last; ++i) {
    std::string t = prefix + std::to_string(i);
    std::u16string w(t.begin(), t.end());
    // The time follows from the number, so tests can check it: entry 3 gets 2026/01/04 03:03:03.
    CmnTimeRecord time{2026, 1, 1 + i % 28, i % 24, i % 60, i % 60};
    log->AddEntry(kHistoryCategoryDetection, kHistorySeverityWarning, kHistoryDetectionNoAction, w.c_str(),
                  path.c_str(), &time);
  }
}

std::vector<std::string> HistoryDevice::Numbered(int newest, int oldest, const char* prefix) {
  std::vector<std::string> v;
  // Counts down to match Walk's order; newest below oldest gives an empty list.
  for (int i = newest; i >= oldest; --i) v.push_back(prefix + std::to_string(i));
  return v;
}
