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
  // innerName: where inside the file ("a.zip/e.com" style, "" or null for the file itself).
  void AddResult(size_t target, const std::string& host, const char* innerName, const char* record,
                 const char* detection, int32_t value5);
  void AddError(size_t target, const std::string& line);
  // A file kvorn could not scan at all, with the engine's code (its reason is shown when the
  // code is one of the engine's).
  void AddFailure(size_t target, const std::string& host, int32_t code);
  void AddIncomplete(size_t target, const std::string& host, int32_t code, const char* innerName);
  // Detection lines on out, failures and items not scanned whole on err.
  void Print(FILE* out, FILE* err) const;
  ScanTotals Totals() const;

 private:
  struct File {
    struct Detection {
      std::string inner, detection, record;
    };
    std::vector<Detection> detections;
    std::string host;
    bool spam = false;
    std::vector<std::string> problems;
  };
  File& At(size_t target) { return files_[target < files_.size() ? target : files_.size() - 1]; }
  std::vector<File> files_{1};
};

// Short text of an engine error code for a "not fully scanned" line.
std::string IncompleteReason(int32_t code);
// The line of a file kvorn could not scan at all.
std::string FailureLine(const std::string& host, int32_t code);
