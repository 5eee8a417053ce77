// The kvorn device fixture: device set-up, engine files, kvorn start and stop, requests.
#include "kvorn_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/kvorn_channel.h"
#include "qnzplat/device.h"
#include "qnzplat/devtool.h"
#include "qnzplat/registry.h"
#include "channel/channel.h"
#include "channel/protocol.h"

using namespace std::chrono_literals;

// Gives tests a temporary device directory, fills it with files and signatures, and talks to a
// kvorn process started on it. The directory is shared by the whole program through this static
// string, and an empty string means no device exists yet. A test writes its files first, then
// starts kvorn; the scan and config calls pack a request, send it through Request and take the
// reply apart by byte offsets. Tests that run the engine in their own process use only the file
// and registry helpers.
std::string KvornDevice::dir_;

std::string TestFileBytes() { return qnztest::StandardTestFileBytes(); }

// CRC-32 with the reflected polynomial, but starting at 0 and without the final inversion, so its
// values differ from the CRC in zip and gzip. An empty string gives 0.
uint32_t MachineCrc(const std::string& bytes) {
  uint32_t crc = 0;
  for (unsigned char c : bytes) {
    crc ^= c;
    // The subtraction turns the low bit into a mask: 1 gives all ones and applies the polynomial,
    // 0 gives zero and leaves only the shift.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc;
}

// Builds the source text of one record for BuildSdb. The text in before runs ahead of the marker
// search; after follows the crcname line, so the jump to done skips it too.
std::string MarkerRecord(uint32_t key, const std::string& categories, const std::string& recordName,
                         const std::string& marker, const std::string& detection, const std::string& after,
                         const std::string& before) {
  std::ostringstream o;
  o << "record " << key << "\n  categories " << categories << "\n  name " << recordName
    << "\n  value5 5\n  value6 6\n  pattern 0 0 \"" << marker << "\"\n  program-asm\n"
    << before << "        findfa 0, 1, \"" << marker << "\"\n        jcc !m, done\n"
    << "        crcname 1, " << MachineCrc(marker) << ", " << marker.size() << ", \"" << detection << "\"\n"
    << after << "done:   halt\n  end-program\nend\n";
  return o.str();
}

std::vector<std::string> ScanReply::Detections() const {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.detectionName);
  return out;
}

std::vector<uint8_t> Words(std::initializer_list<int32_t> words) { return qnztest::RequestWords(words); }

void KvornDevice::SetUpTestSuite() {
  if (!dir_.empty()) return;  // one device for every suite of the program
  char dir[512];
  ASSERT_EQ(PlatDeviceCreateTemp("driver", nullptr, dir, sizeof dir), 0);
  dir_ = dir;
  ASSERT_EQ(PlatAttachDevice(dir), 0);
}

// Stops the device's processes but keeps dir_, so the next suite goes on with the same directory.
void KvornDevice::TearDownTestSuite() { PlatDeviceStopAll(dir_.c_str()); }

// A derived fixture must call this before it writes files, since whatever is already in these two
// folders is deleted.
void KvornDevice::SetUp() {
  // Every test starts from an empty engine home and an empty document folder.
  const std::string cmd = "rm -rf '" + HostPath("krt.fs") + "' '" + HostPath("My Documents") + "' && mkdir -p '" +
                          HostPath("krt.fs") + "' '" + HostPath("My Documents") + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

void KvornDevice::TearDown() {
  // pid_ is positive only after StartKvorn, so tests without a kvorn process send no stop request.
  if (pid_ > 0) StopKvorn();
  PlatDeviceStopAll(dir_.c_str());
}

// Maps a path with forward slashes to the device's file system: "My Documents/obj" is the file a
// scan names "\My Documents\obj".
std::string KvornDevice::HostPath(const std::string& rel) { return dir_ + "/fs/" + rel; }

void KvornDevice::WriteHost(const std::string& rel, const std::string& bytes) {
  const std::string path = HostPath(rel);
  const std::string folder = path.substr(0, path.rfind('/'));
  ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // a scan opens the file. Existing content is replaced.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file also reads as an empty string; HostExists tells the two apart.
std::string KvornDevice::ReadHost(const std::string& rel) {
  std::ifstream in(HostPath(rel), std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

bool KvornDevice::HostExists(const std::string& rel) {
  struct stat st;
  return stat(HostPath(rel).c_str(), &st) == 0;
}

void KvornDevice::BuildSdb(const std::string& list) {
  const char* out = getenv("QNZ_OUT_DIR");
  const std::string tool = std::string(out ? out : ".") + "/krtsdb";
  const std::string listPath = dir_ + "/records.txt";
  std::ofstream(listPath) << list;
  const std::string sdb = HostPath("krt.fs/krt.sdb");
  // Removing the old database first keeps a failed build from leaving an earlier one in its place.
  remove(sdb.c_str());
  const std::string log = dir_ + "/krtsdb.log";
  pid_t pid = fork();
  if (pid == 0) {
    // Both streams go to one log, which becomes the failure message below. The child leaves
    // through _exit so that it does not run the test program's exit handlers or flush its copied
    // buffers.
    if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(127);
    execl(tool.c_str(), tool.c_str(), "build", sdb.c_str(), listPath.c_str(), (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(log);
  std::ostringstream text;
  text << in.rdbuf();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text.str();
}

namespace {

bool ChannelExists() { return qnztest::KvornChannelExists(); }

// Stops at the first zero or at the end of the field, so a text that fills its field needs no
// terminator.
std::string Text(const uint8_t* p, size_t field) {
  size_t n = 0;
  while (n < field && p[n]) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

void KvornDevice::StartKvorn(const char* program) {
  // pid_ is set before the channel is awaited, so TearDown still stops a process that never got
  // that far.
  pid_ = PlatDeviceSpawn(dir_.c_str(), program, nullptr);
  ASSERT_GT(pid_, 0);
  // A successful spawn does not mean kvorn can take requests yet; the channel's appearance does.
  // The sleeps allow about 5 seconds (1000 times 5 ms).
  for (int i = 0; i < 1000 && !ChannelExists(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(ChannelExists()) << program << " never created its channel";
}

void KvornDevice::StopKvorn() {
  const std::vector<uint8_t> reply = Request(Words({KRT_REQ_STOP}));
  DWORD code = 0;
  // Without a reply, or if the process does not end in time, everything on the device is stopped
  // instead.
  if (reply.empty() || PlatDeviceWait(pid_, 10000, &code) != 0) PlatDeviceStopAll(dir_.c_str());
  pid_ = -1;
  // Waits for the channel to go, or a following StartKvorn could take the old channel for the new
  // process's.
  for (int i = 0; i < 1000 && ChannelExists(); ++i) std::this_thread::sleep_for(5ms);
}

std::vector<uint8_t> KvornDevice::Request(const std::vector<uint8_t>& payload) {
  return qnztest::KvornRequest(payload, 60000);
}

ScanReply KvornDevice::ScanFile(const std::string& deviceName, int32_t scanType, int32_t contentType) {
  std::vector<uint8_t> p = Words({KRT_REQ_SCAN_FILE, scanType, contentType, (int32_t)deviceName.size()});
  p.insert(p.end(), deviceName.begin(), deviceName.end());
  const std::vector<uint8_t> r = Request(p);
  ScanReply out;
  // A reply carries its request's code plus one. One that is too short or of another kind returns
  // before any field is filled in.
  if (r.size() < KRT_REPLY_SCAN_HEADER_SIZE || IpcGetI32(r.data()) != KRT_REQ_SCAN_FILE + 1) return out;
  out.status = IpcGetI32(r.data() + 4);
  out.error = IpcGetU32(r.data() + 8);
  const uint32_t count = IpcGetU32(r.data() + 12);
  // Computed in 64 bits, since a large count times the record size could wrap in 32.
  const uint64_t records = (uint64_t)count * sizeof(ScanResultRecord) + KRT_REPLY_SCAN_HEADER_SIZE;
  // The records, then an optional trailer: a count and that many incomplete items; with
  // records the trailer is always there, followed by the records' inner names.
  uint64_t items = 0;
  if (records + 4 <= r.size()) items = IpcGetU32(r.data() + records);
  const uint64_t namesAt = records + 4 + items * sizeof(ScanIncompleteRecord);
  // Three sizes are accepted: the records alone; with count 0, the records' end plus 4 and the
  // items; otherwise also a second count and one inner name per record. Two hits and no items thus
  // take the header, two records, 4 bytes, 4 bytes and two names.
  const uint64_t expected = records == r.size() ? records
                            : count == 0       ? namesAt
                                               : namesAt + 4 + (uint64_t)count * sizeof(ScanResultInnerName);
  if (out.status == 0 && count > 0 && records == r.size()) ADD_FAILURE() << "records without their inner names";
  // A wrong size or name count fails the test and returns with no hits, though status and error
  // are already set.
  if (expected != r.size() || (count > 0 && namesAt + 4 <= r.size() && IpcGetU32(r.data() + namesAt) != count)) {
    ADD_FAILURE() << "reply of " << r.size() << " bytes for " << count << " records";
    return out;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* rec = r.data() + KRT_REPLY_SCAN_HEADER_SIZE + i * sizeof(ScanResultRecord);
    const uint8_t* name = r.data() + namesAt + 4 + (uint64_t)i * sizeof(ScanResultInnerName);
    // Reads two 64-byte texts, then words at 128 and 132; a change to ScanResultRecord's layout
    // must be followed here.
    out.hits.push_back({Text(rec, 64), Text(rec + 64, 64), IpcGetI32(rec + 128), IpcGetI32(rec + 132),
                        Text(name, KRT_INCOMPLETE_NAME_SIZE)});
  }
  for (uint64_t i = 0; i < items; ++i) {
    const uint8_t* rec = r.data() + records + 4 + i * sizeof(ScanIncompleteRecord);
    out.incomplete.push_back({IpcGetU32(rec), Text(rec + 4, KRT_INCOMPLETE_NAME_SIZE)});
  }
  return out;
}

int32_t KvornDevice::GetConfig(const std::string& key, std::string* value, uint32_t* error) {
  std::vector<uint8_t> p = Words({KRT_REQ_GET_CONFIG});
  p.insert(p.end(), key.begin(), key.end());
  p.push_back(0);
  const std::vector<uint8_t> r = Request(p);
  // The -99 marks a reply too short to hold the header; value and error are then left untouched.
  if (r.size() < KRT_REPLY_CONFIG_HEADER_SIZE) return -99;
  if (error) *error = IpcGetU32(r.data() + 8);
  if (value) *value = Text(r.data() + KRT_REPLY_CONFIG_HEADER_SIZE, r.size() - KRT_REPLY_CONFIG_HEADER_SIZE);
  return IpcGetI32(r.data() + 4);
}

int32_t KvornDevice::SetConfig(const std::string& key, const std::string& value, uint32_t* error) {
  std::vector<uint8_t> p = Words({KRT_REQ_SET_CONFIG});
  p.resize(KRT_REQ_SET_CONFIG_VALUE_OFFSET, 0);
  // The key is cut to 67 bytes, and the zeros from the resize fill the space up to the value's
  // fixed offset.
  memcpy(p.data() + KRT_REQ_SET_CONFIG_KEY_OFFSET, key.data(), std::min<size_t>(key.size(), 67));
  p.insert(p.end(), value.begin(), value.end());
  p.push_back(0);
  const std::vector<uint8_t> r = Request(p);
  if (r.size() < KRT_REPLY_HEADER_SIZE) return -99;
  if (error) *error = IpcGetU32(r.data() + 8);
  return IpcGetI32(r.data() + 4);
}

// A missing file gives an empty string rather than a failure here.
std::string DefaultSdb() {
  const char* out = getenv("QNZ_OUT_DIR");
  std::ifstream in(std::string(out ? out : ".") + "/engine/krt.sdb", std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

// A null value deletes the entry. The key outlives a test, so tests clear what they set once the
// engine has been created.
void SetEngineEnv(const char16_t* name, const char16_t* value) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvane\\KRT\\ENV", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  if (value) {
    size_t n = 0;
    while (value[n]) ++n;
    // The size is in bytes and includes the terminator: u"4096" is 5 units, so 10 bytes.
    RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*)value, (DWORD)((n + 1) * sizeof(char16_t)));
  } else {
    RegDeleteValueW(key, name);
  }
  RegCloseKey(key);
}
