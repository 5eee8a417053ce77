// Host-side device helpers: lay out a device with the product installed, run its
// programs and stop them.
#include "qnzplat/devtool.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sys/device_internal.h"
#include "sys/install_limits.h"
#include "platform_limits.h"
#include "module/images.h"
#include "kernel/ktable.h"
#include "process/process_internal.h"
#include "qnzplat/device.h"
#include "qnzplat/kernel.h"
#include "qnzplat/registry.h"
#include "registry/registry_batch.h"
#include "qnzplat/wstr.h"

namespace {

// Lays out a device as a folder on the host, fills it with settings, registry values, built
// programs and engine files, then starts and ends programs on it. The creation calls all end in
// CreateDevice, and the later calls resolve their folder argument with Real, so one device has one
// absolute path however the caller spelled it. Spawning records the pid with that path, which is
// why waiting needs the pid alone. Stopping everything works from the device's process table
// instead, not from that record. The registry calls take no folder, so a PlatScopedDevice must be
// in place before them.
std::mutex g_spawnLock;
// Read and changed only under g_spawnLock. It is never deleted, so no destructor takes it away at
// exit while another thread is still waiting for a program.
std::map<long, std::string>* g_spawned = new std::map<long, std::string>();  // pid -> device folder

// Gives the absolute path with links resolved, or an empty string for null and for a path that
// does not exist. Folders must therefore be made before they are passed here.
std::string Real(const char* dir) {
  char buf[PATH_MAX];
  return dir && realpath(dir, buf) ? std::string(buf) : std::string();
}

bool IsElf(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {0};
  ssize_t n = read(fd, magic, 4);
  close(fd);
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, the E would become part of the \x7f escape. A file shorter than four bytes fails on n.
  return n == 4 && !memcmp(magic, "\x7f" "ELF", 4);
}

// Device name of a built file: programs "NAME.exe", libraries "libNAME.so" -> "NAME.dll".
bool DeviceNameOf(const std::string& file, const std::string& path, std::string* name) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !IsElf(path)) return false;
  // More than six characters means something is left between "lib" and ".so": "libx.so" has seven
  // and gives "x.dll", while "lib.so" has six and is refused.
  if (file.size() > 6 && file.compare(0, 3, "lib") == 0 && file.compare(file.size() - 3, 3, ".so") == 0) {
    *name = file.substr(3, file.size() - 6) + ".dll";
    return true;
  }
  // Object files are ELF too, so a program must also have no dot in its name and carry the owner's
  // execute bit: "tool" becomes "tool.exe", "tool.o" is left out.
  if (file.find('.') == std::string::npos && (st.st_mode & S_IXUSR)) {
    *name = file + ".exe";
    return true;
  }
  return false;
}

// Returns two lower-case digits per byte, so 16 bytes give 32 characters. Requests above the
// 32-byte buffer are cut to 32.
std::string RandomHex(size_t bytes) {
  unsigned char buf[32];
  if (bytes > sizeof buf) bytes = sizeof buf;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  ssize_t n = fd >= 0 ? read(fd, buf, bytes) : -1;
  if (fd >= 0) close(fd);
  if (n != (ssize_t)bytes)
    for (size_t i = 0; i < bytes; ++i) buf[i] = (unsigned char)(rand() & 0xFF);
  std::string out;
  char hex[3];
  for (size_t i = 0; i < bytes; ++i) {
    snprintf(hex, sizeof hex, "%02x", buf[i]);
    out += hex;
  }
  return out;
}

}  // namespace

namespace {

const char kDefaultSettingsFile[] = "oqnzapp.cfg";
// Far above any settings file the store writes.
const size_t kDefaultSettingsMaxBytes = 1u << 20;

// The name becomes a file name directly below the marker folder, so separators and the two dot
// names are refused: they would lead to another folder.
bool ValidDeviceName(const char* name) {
  return name && *name && !strchr(name, '/') && !strchr(name, '\\') && strcmp(name, "..") && strcmp(name, ".") &&
         !strchr(name, '\n') && !strchr(name, '\t');
}

// Marker files in the device's file system, so installed files show in listings.
int WriteMarkers(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  std::string folder = dir + "/fs/Program Files/Quendra Mobile";
  if (PlatMakeDirs(folder) != 0) return -1;
  for (const auto& f : files)
    if (PlatWriteFileAtomic(folder + "/" + f.first, "built object: " + f.second + "\n", false) != 0) return -1;
  return 0;
}

// The default engine files, as the build writes them to out/engine.
const char* const kEngineFiles[] = {"krt.sdb", "krt.xlm", "krt.asd", "krt.cfg"};
// Largest engine file copied (the database's own size bound).
const size_t kEngineFileMaxBytes = 64u * 1024u * 1024u;

struct EnvValue {
  const char16_t* name;
  const char16_t* value;
};
const char16_t kEngineEnvKey[] = u"SOFTWARE\\Orvane\\KRT\\ENV";
// The empty u"" in front of each narrow macro makes the joined literal a char16_t one, so u""
// "65536" is u"65536". This lets the header keep plain strings.
const EnvValue kEngineEnv[] = {
    {u"KRT_PGM_PAGESIZE", u"" PLAT_ENGINE_PGM_PAGESIZE},
    {u"KRT_PGM_PAGES", u"" PLAT_ENGINE_PGM_PAGES},
    {u"KRT_PGM_SWAPPAGES", u"" PLAT_ENGINE_PGM_SWAPPAGES},
};

// The product's sealed default settings, when the build made them (out/oqnzapp.cfg).
int InstallDefaultSettings(const std::string& dir, const std::string& out) {
  struct stat st;
  // A build without this file is normal and counts as success. Once the file is there, failing to
  // read or write it is an error.
  if (stat((out + "/" + kDefaultSettingsFile).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::string data;
  if (PlatReadFile(out + "/" + kDefaultSettingsFile, &data, kDefaultSettingsMaxBytes) != 0) return -1;
  const std::string folder = dir + "/fs/Program Files/Quendra Mobile";
  if (PlatMakeDirs(folder) != 0) return -1;
  return PlatWriteFileAtomic(folder + "/" + kDefaultSettingsFile, data, false);
}

}  // namespace

namespace {

// The default engine files of engineDir copied into the engine home of device folder d.
int CopyEngineFiles(const std::string& d, const char* engineDir) {
  const std::string home = d + "/fs/" + PLAT_ENGINE_HOME;
  if (PlatMakeDirs(home) != 0) return -1;
  for (const char* f : kEngineFiles) {
    const std::string from = std::string(engineDir) + "/" + f;
    struct stat st;
    if (stat(from.c_str(), &st) != 0) continue;  // the build makes no such file
    std::string data;
    // Only a missing file is passed over. One that is present but is not a regular file, or cannot
    // be read or written, fails the whole copy, and the files copied before it stay in place.
    if (!S_ISREG(st.st_mode) || PlatReadFile(from, &data, kEngineFileMaxBytes) != 0 ||
        PlatWriteFileAtomic(home + "/" + f, data, false) != 0)
      return -1;
  }
  return 0;
}

// The engine environment of an installed device; values already set are kept.
void AddEngineEnv(std::vector<PlatRegText>* texts) {
  for (const EnvValue& v : kEngineEnv) texts->push_back({kEngineEnvKey, v.name, v.value, true});
}

}  // namespace

int PlatDeviceInstallEngine(const char* dir, const char* engineDir) {
  std::string d = Real(dir);
  // The device must already be laid out: this call makes the engine home but does not create a
  // device.
  if (d.empty() || !engineDir || !PlatIsDir(d + "/fs")) return -1;
  if (CopyEngineFiles(d, engineDir) != 0) return -1;
  PlatScopedDevice scope(d);
  std::vector<PlatRegText> texts;
  AddEngineEnv(&texts);
  return PlatRegSetTexts(texts.data(), texts.size()) == ERROR_SUCCESS ? 0 : -1;
}

int PlatDeviceMarkScratch(const char* dir) {
  const std::string d = Real(dir);
  if (d.empty()) return -1;
  PlatMarkScratchDir(d);
  return 0;
}

int PlatDeviceInstall(const char* dir, const char* hostPath, const char* deviceName) {
  std::string d = Real(dir), host = Real(hostPath);
  if (d.empty() || host.empty() || !ValidDeviceName(deviceName)) return -1;
  // The resolved host path goes into both the marker text and the image map, so neither depends on
  // the caller's working directory.
  std::vector<std::pair<std::string, std::string>> one = {{deviceName, host}};
  if (WriteMarkers(d, one) != 0) return -1;
  return PlatImageAddMany(d, one);
}

namespace {

// Lays out the device; installs the built files of outDir that `only` names (null: all),
// and with engineDir the engine as PlatDeviceInstallEngine does. Each device file is
// written once: the settings, the registry hive and the image map.
int CreateDevice(const char* dir, const char* outDir, const char* const* only, const char* engineDir) {
  // The folder is made first because Real returns an empty string for a path that does not exist
  // yet.
  if (!dir || PlatMakeDirs(std::string(dir) + "/fs") != 0) return -1;
  std::string d = Real(dir);
  if (d.empty()) return -1;
  static const char* const kFolders[] = {"fs/Windows", "fs/Program Files/Quendra Mobile", "fs/Temp",
                                         "fs/My Documents", "log", "objects"};
  // A device for one job gets only its temporary folder; the log and kernel-object folders
  // are made when first used.
  static const char* const kJobFolders[] = {"fs/Temp"};
  for (const char* f : only ? std::vector<const char*>(std::begin(kJobFolders), std::end(kJobFolders))
                            : std::vector<const char*>(std::begin(kFolders), std::end(kFolders)))
    if (PlatMakeDirs(d + "/" + f) != 0) return -1;
  PlatScopedDevice scope(d);
  struct Default {
    const char* key;
    std::string value;
  };
  // The device_id value has a fixed hex part before the colon and 32 random digits after it, so
  // new devices differ in the second part. DeviceIdParts splits it again at the colon.
  const Default defaults[] = {
      {"clock_offset", "0"},       {"tz_bias", "0"},          {"os_version", "5.1.1700"},
      {"os_csd", ""},              {"platform_type", "PocketPC"}, {"power", "ac"},
      {"network", "up"},           {"network_rtt", "10"},     {"lang_id", "0x0409"},
      {"hostname", "QuendraDevice"}, {"ras_connections", ""},     {"radio", "on"},
      {"device_id", "5155454e445241:" + RandomHex(16)},
  };
  std::vector<std::pair<std::string, std::string>> settings;
  // Only settings the device lacks are added. Creating over an existing device therefore keeps its
  // clock offset, its device id and whatever else was changed since.
  for (const Default& def : defaults) {
    std::string have;
    if (PlatReadSettingAt(d, def.key, &have) != 0) settings.emplace_back(def.key, def.value);
  }
  // A null or empty outDir falls back to the environment. If that names nothing either, the device
  // is made without programs, but a folder that is named and cannot be resolved is an error.
  const char* out = outDir && *outDir ? outDir : getenv("QNZ_OUT_DIR");
  const std::string o = out && *out ? Real(out) : std::string();
  if (out && *out && o.empty()) return -1;
  // Unlike the defaults above, this is written on each call that has a build folder, so the device
  // follows the latest one.
  if (!o.empty()) settings.emplace_back("out_dir", o);
  if (!settings.empty() && PlatWriteSettingsAt(d, settings) != 0) return -1;
  std::vector<PlatRegText> texts = {
      {u"SOFTWARE\\Orvane\\Quendra Mobile", u"InstallDir", u"\\Program Files\\Quendra Mobile", false},
      {kEngineEnvKey, nullptr, nullptr, false},
  };
  if (engineDir) AddEngineEnv(&texts);
  if (PlatRegSetTexts(texts.data(), texts.size()) != ERROR_SUCCESS) return -1;
  if (engineDir && CopyEngineFiles(d, engineDir) != 0) return -1;
  if (o.empty()) return 0;  // nothing built to install
  DIR* dd = opendir(o.c_str());
  if (!dd) return -1;
  std::vector<std::pair<std::string, std::string>> files;
  while (struct dirent* e = readdir(dd)) {
    std::string file = e->d_name, name;
    if (file == "." || file == "..") continue;
    bool wanted = only == nullptr;
    // The inner o walks the caller's null-terminated list and hides the string o until the loop
    // ends. Names are compared as built, so a library is asked for as "libx.so", not "x.dll".
    for (const char* const* o = only; o && *o && !wanted; ++o) wanted = file == *o;
    if (!wanted) continue;
    if (DeviceNameOf(file, o + "/" + file, &name) && ValidDeviceName(name.c_str())) files.emplace_back(name, o + "/" + file);
  }
  closedir(dd);
  // A device for one job (the scan tool's) runs no service, so it needs no settings file.
  if (!only && InstallDefaultSettings(d, o) != 0) return -1;
  if (files.empty()) return 0;
  // A device for one job is never listed by people: it gets no marker files.
  if (!only && WriteMarkers(d, files) != 0) return -1;
  return PlatImageAddMany(d, files) == 0 ? 0 : -1;
}

}  // namespace

int PlatDeviceCreate(const char* dir, const char* outDir) { return CreateDevice(dir, outDir, nullptr, nullptr); }

// A null list is refused here because CreateDevice would read it as a request for every built
// file.
int PlatDeviceCreateWith(const char* dir, const char* outDir, const char* const* builtFiles) {
  return builtFiles ? CreateDevice(dir, outDir, builtFiles, nullptr) : -1;
}

int PlatDeviceCreateScratch(const char* dir, const char* outDir, const char* const* builtFiles, const char* engineDir) {
  // The mark is set before anything is laid out. PlatDeviceMarkScratch resolves the folder, so
  // here dir must already exist, while PlatDeviceCreate makes it when needed.
  if (!builtFiles || !engineDir || PlatDeviceMarkScratch(dir) != 0) return -1;
  return CreateDevice(dir, outDir, builtFiles, engineDir);
}

int PlatDeviceCreateTemp(const char* tag, const char* outDir, char* dirOut, size_t size) {
  const char* base = getenv("QNZ_TEST_TMP");
  std::string root = base && *base ? base : "/tmp";
  if (PlatMakeDirs(root) != 0) return -1;
  static std::mutex lock;
  static unsigned counter = 0;
  std::string path;
  for (int tries = 0; tries < 1000; ++tries) {
    unsigned n;
    {
      // The lock gives each thread its own number, and the pid in the name keeps processes running
      // at the same time apart, as in "device-812-1".
      std::lock_guard<std::mutex> g(lock);
      n = ++counter;
    }
    path = root + "/" + (tag && *tag ? tag : "device") + "-" + std::to_string(getpid()) + "-" + std::to_string(n);
    // mkdir both tests and claims the name in one step. EEXIST means a folder with this name is
    // already there, perhaps from an earlier process with the same pid, so the next number is
    // tried.
    if (mkdir(path.c_str(), 0777) == 0) break;
    if (errno != EEXIST) return -1;
    // Cleared so that a path left after the loop always means a folder made by this call. After
    // 1000 taken names it is empty and the call fails.
    path.clear();
  }
  if (path.empty() || PlatDeviceCreate(path.c_str(), outDir) != 0) return -1;
  // The terminator needs a place too: a path of 20 characters fails with size 20 and fits with 21.
  if (!dirOut || size <= path.size()) return -1;
  memcpy(dirOut, path.c_str(), path.size() + 1);
  return 0;
}

int PlatDeviceResolveImage(const char* dir, const char* name, char* out, size_t size) {
  std::string host;
  if (!name || !PlatImageLookup(Real(dir), name, &host)) return -1;
  if (out && size) {
    // A long path is cut but always terminated, and the full length is still returned. With a
    // 30-character path and size 10, nine characters are copied and 30 comes back, so the caller
    // can detect the cut.
    size_t n = host.size() < size - 1 ? host.size() : size - 1;
    memcpy(out, host.data(), n);
    out[n] = 0;
  }
  return (int)host.size();
}

long PlatDeviceSpawn(const char* dir, const char* program, const char* const* argv) {
  std::string d = Real(dir);
  if (d.empty() || !program) return -1;
  std::vector<std::string> args;
  for (const char* const* a = argv; a && *a; ++a) args.push_back(*a);
  DWORD err = 0;
  pid_t pid = PlatSpawnOnDevice(d, program, args, false, nullptr, &err);
  if (pid < 0) {
    SetLastError(err);
    return -1;
  }
  // Assignment replaces an entry left under the same number, so a pid the host has used again
  // points to its new device.
  std::lock_guard<std::mutex> g(g_spawnLock);
  (*g_spawned)[(long)pid] = d;
  return (long)pid;
}

int PlatDeviceWait(long pid, int timeoutMs, DWORD* exitCode) {
  std::string d;
  {
    // The folder is copied out and the lock dropped before the wait, which may last long. Holding
    // it would block every other spawn and wait in this process.
    std::lock_guard<std::mutex> g(g_spawnLock);
    auto it = g_spawned->find(pid);
    if (it == g_spawned->end()) return -1;
    d = it->second;
  }
  int rc = PlatReapOnDevice(d, (pid_t)pid, timeoutMs, exitCode);
  // A result of 1 means the program is still running, so the entry stays and the caller can wait
  // again. Any other result ends the record, and a later wait on that pid returns -1.
  if (rc != 1) {
    std::lock_guard<std::mutex> g(g_spawnLock);
    g_spawned->erase(pid);
  }
  return rc;
}

int PlatDeviceRun(const char* dir, const char* program, const char* const* argv, int timeoutMs, DWORD* exitCode) {
  long pid = PlatDeviceSpawn(dir, program, argv);
  if (pid < 0) return -1;
  int rc = PlatDeviceWait(pid, timeoutMs, exitCode);
  // On a timeout the program is killed and then waited for again, so the dead child is collected
  // and its map entry goes. The caller still gets 1, which tells a timeout from a normal end.
  if (rc == 1 && pid > 0) {
    kill((pid_t)pid, SIGKILL);
    PlatDeviceWait(pid, -1, nullptr);
    return 1;
  }
  return rc;
}

int PlatDeviceStopAll(const char* dir) {
  std::string d = Real(dir);
  if (d.empty()) return -1;
  KTable* t = KTableForDir(d);
  if (!t) return -1;
  // A pid alone can be reused by the host, so the start time is kept with it. The pair is compared
  // again before the kill, during the wait and when the slot is marked.
  struct Victim {
    int idx;
    uint32_t pid;
    uint64_t start;
  };
  std::vector<Victim> victims;
  KLock(t);
  for (uint32_t i = 0; i < kProcessSlots; ++i) {
    KProcess& e = t->procs[i];
    if (!e.used || e.pid == KSelfPid() || !KProcessAlive(t, (int)i)) continue;
    victims.push_back({(int)i, e.pid, e.start});
    // Written under the lock and before the signal, so the code is already in the table when the
    // program dies. A code the program has set itself is kept.
    if (!e.hasExitCode) {
      e.hasExitCode = 1;
      e.exitCode = 1;  // ended from outside
    }
  }
  KUnlock(t);
  // The table lock is not held while killing and waiting, so the other users of the table are not
  // held up.
  for (const Victim& v : victims)
    if (v.pid > 0 && v.start && KProcessStart(v.pid) == v.start) kill((pid_t)v.pid, SIGKILL);
  // A killed program is gone within a fraction of a millisecond mostly: looked at often first,
  // then every millisecond, for at most kStopWaitMs in all.
  const uint64_t stopDeadline = KNowMs() + kStopWaitMs;
  // All victims share one deadline, so many slow ones do not add up their waits. The pause doubles
  // from the first value up to the last.
  for (const Victim& v : victims)
    for (useconds_t pause = kStopFirstPauseUs; v.start && KProcessStart(v.pid) == v.start && KNowMs() < stopDeadline;
         pause = pause * 2 < kStopLastPauseUs ? pause * 2 : kStopLastPauseUs)
      usleep(pause);
  KLock(t);
  for (const Victim& v : victims) {
    KProcess& e = t->procs[v.idx];
    // The slot may have been given to another program while the lock was free, so only the same
    // pid and start time are marked.
    if (e.used && e.pid == v.pid && e.start == v.start) e.exited = 1;
  }
  KSignal(t);
  KUnlock(t);
  // Counts the programs found alive at the start, without the calling process.
  return (int)victims.size();
}
