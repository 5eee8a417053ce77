// qnzscan's report: results, failures and items not scanned whole, kept per target and
// printed in the targets' order, one line per file and detection name; and the totals.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

struct ScanTotals {
  uint64_t detections = 0;     // detection lines (a file and detection name once)
  uint64_t infectedFiles = 0;  // files with at least one detection
  uint64_t spam = 0;           // files with an anti-spam verdict
  uint64_t errors = 0;         // files that failed, and items not scanned whole
};

class ScanReport {
 public:
  // Targets are numbered 0..count-1; count stands for a path that is no target.
  void Begin(size_t count) { files_.assign(count + 1, File()); }
  void AddResult(size_t target, const std::string& host, const char* record, const char* detection, int32_t value5);
  void AddError(size_t target, const std::string& line);
  void AddIncomplete(size_t target, const std::string& host, int32_t code, const char* innerName);
  // Detection lines on out, failures and items not scanned whole on err.
  void Print(FILE* out, FILE* err) const;
  ScanTotals Totals() const;

 private:
  struct File {
    std::vector<std::pair<std::string, std::string>> detections;  // detection name, record name
    std::string host;
    bool spam = false;
    std::vector<std::string> problems;
  };
  File& At(size_t target) { return files_[target < files_.size() ? target : files_.size() - 1]; }
  std::vector<File> files_{1};
};

// Short text of an engine error code for a "not fully scanned" line.
std::string IncompleteReason(int32_t code);
