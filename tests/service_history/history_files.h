// Test helpers of the history log: a device with the log folder's host paths, reading both
// files as the log's check sees them, and the walk as a list of texts.
#pragma once
#include <string>
#include <vector>

#include "history/history_check.h"
#include "history/history_iterator.h"
#include "service_device.h"

class HistoryDevice : public ServiceDevice {
 protected:
  // Host path of a file of the log folder ("history.dat", ...).
  std::string LogFile(const char* name) const;
  std::string ReadLogFile(const char* name) const;
  void WriteLogFile(const char* name, const std::string& bytes) const;
  bool LogFileExists(const char* name) const;
  // Checks the two files as they are on the device; answers HistoryCheckImage's result.
  int CheckFiles(HistoryImageReport* report) const;
  // Text 1 of every entry, newest first, through the log's own walk.
  static std::vector<std::string> Walk(HistoryLog* log);
  // Adds entries whose text 1 is prefix + number, for number from first to last.
  static void AddNumbered(HistoryLog* log, int first, int last, const char* prefix = "e", int pathUnits = 10);
  static std::vector<std::string> Numbered(int newest, int oldest, const char* prefix = "e");
};
