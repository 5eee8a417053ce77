// Internal access to the attached device: its folder, paths inside it and typed settings.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "qnzplat/types.h"

// Calls fn(line) for each line of a text split at '\n' (the line end is not part of it; a
// final line end gives no empty last line). fn may change its copy of the line.
template <class Fn>
void PlatForEachLine(const std::string& text, Fn fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    fn(line);
  }
}

// Host folder of the attached device, or empty when none.
std::string PlatDeviceDirString();
// For the calling thread, until it ends, the device is dir (host-side helpers that work
// on a device folder they are not attached to).
class PlatScopedDevice {
 public:
  explicit PlatScopedDevice(const std::string& dir);
  ~PlatScopedDevice();
  PlatScopedDevice(const PlatScopedDevice&) = delete;
  PlatScopedDevice& operator=(const PlatScopedDevice&) = delete;

 private:
  const std::string* saved_;
  std::string dir_;
};
// DEVICE/rel, or empty when no device is attached.
std::string PlatDevicePath(const char* rel);
// Setting helpers with defaults (device controls).
std::string PlatSettingString(const char* key, const char* fallback);
long long PlatSettingInt(const char* key, long long fallback);
// For the calling thread, while one lives, the settings file is checked for a change once
// (the settings several lookups of one platform call read then agree, at one stat).
class PlatSettingsBatch {
 public:
  PlatSettingsBatch();
  ~PlatSettingsBatch();
  PlatSettingsBatch(const PlatSettingsBatch&) = delete;
  PlatSettingsBatch& operator=(const PlatSettingsBatch&) = delete;
};
// Reads/writes a settings file of an explicit device folder (the device tool).
int PlatReadSettingAt(const std::string& dir, const char* key, std::string* value);
int PlatWriteSettingAt(const std::string& dir, const char* key, const char* value);
// True when path is a folder.
bool PlatIsDir(const std::string& path);
// mkdir -p; 0 or -1.
int PlatMakeDirs(const std::string& path);
// Writes a whole file atomically (temp file, fsync, rename); 0 or -1. durable false skips
// the fsync (a crash then leaves the old file or the new one, never a torn one, but the
// new one may be lost on power failure).
int PlatWriteFileAtomic(const std::string& path, const std::string& data, bool durable = true);
// Files this process writes below dir (a real path) skip the fsync from now on: a scratch
// device that is removed after use never needs them on the disk.
void PlatMarkScratchDir(const std::string& dir);
// Sets several settings of a device folder in one write; 0 or -1.
int PlatWriteSettingsAt(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& kv);
// Reads a whole file up to maxBytes; 0 or -1.
int PlatReadFile(const std::string& path, std::string* data, size_t maxBytes);
// Finds name in folder dir ignoring ASCII case; writes the full path. False when absent.
bool PlatFindFileNoCase(const std::string& dir, const std::string& name, std::string* path);

// Identity of a file that is replaced by rename: inode, size and change time. The loaded
// file is kept open, so its inode cannot be reused by a later file: a fast run of writes
// of the same size cannot look unchanged. (Size and time still catch edits in place.)
class PlatFileStamp {
 public:
  PlatFileStamp() = default;
  PlatFileStamp(const PlatFileStamp&) = delete;
  PlatFileStamp& operator=(const PlatFileStamp&) = delete;
  ~PlatFileStamp() { Forget(); }
  // Whether the open file fd is the one stamped.
  bool Same(int fd) const;
  // Whether the file now at path is the one stamped: 1 same, 0 changed, -1 no file there
  // (one stat; the stamped file is held open, so its inode cannot stand for a newer file).
  int SamePath(const std::string& path) const;
  // Stamps fd (taking ownership of it); the previous one is closed.
  void Take(int fd);
  void Forget();

 private:
  bool Matches(const struct stat& st) const;
  int fd_ = -1;
  unsigned long long dev_ = 0, ino_ = 0;
  long long size_ = 0, mtimeSec_ = 0, mtimeNsec_ = 0;
};
// Reads the rest of an open file up to maxBytes; 0 or -1.
int PlatReadFd(int fd, std::string* data, size_t maxBytes);
