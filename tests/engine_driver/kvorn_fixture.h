// A scratch device with a real kvorn on it, the engine files the test gives it, and the
// requests a client sends over the channel.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// The 68-byte standard anti-virus test file, put together where it is needed so that no file
// of the repository holds it.
std::string TestFileBytes();
// The build's default krt.sdb (out/engine/krt.sdb), or "" when it is missing.
std::string DefaultSdb();
// Sets (or with null removes) a value of the engine environment on the attached device.
void SetEngineEnv(const char16_t* name, const char16_t* value);
// CRC-32 as the machine's crcname computes it (no final inversion).
uint32_t MachineCrc(const std::string& bytes);
// A record of the record list that reports detection name `detection` when the object holds
// marker (lower case, at least 2 bytes): pattern and program both look for it. before and
// after are assembly lines run before the search and after a hit.
std::string MarkerRecord(uint32_t key, const std::string& categories, const std::string& recordName,
                         const std::string& marker, const std::string& detection, const std::string& after = "",
                         const std::string& before = "");

struct ScanHit {
  std::string recordName;
  std::string detectionName;
  int32_t value6;
  int32_t value5;
  std::string innerName;  // where inside the scanned object, "" for the object itself
};

struct ScanReply {
  int32_t status = -99;  // -99: no reply at all
  uint32_t error = 0;
  std::vector<ScanHit> hits;
  // The reply's "not fully scanned" items: engine error code and inner name.
  std::vector<std::pair<uint32_t, std::string>> incomplete;
  std::vector<std::string> Detections() const;
};

class KvornDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Host paths of device paths given with forward slashes ("krt.fs/krt.cfg").
  static std::string HostPath(const std::string& deviceRelative);
  static void WriteHost(const std::string& deviceRelative, const std::string& bytes);
  static std::string ReadHost(const std::string& deviceRelative);
  static bool HostExists(const std::string& deviceRelative);
  // Builds krt.fs/krt.sdb from a record list with krtsdb.
  static void BuildSdb(const std::string& list);

  // Starts kvorn (or the test build with the box decoder) and waits for its channel.
  void StartKvorn(const char* program = "kvorn.exe");
  // Sends request 13 and waits for kvorn to end.
  void StopKvorn();

  // One request, one reply (no call-backs are answered); empty when none came.
  std::vector<uint8_t> Request(const std::vector<uint8_t>& payload);
  ScanReply ScanFile(const std::string& deviceName, int32_t scanType, int32_t contentType);
  // Request 5: status 0 and the value, or the status and error.
  int32_t GetConfig(const std::string& key, std::string* value, uint32_t* error = nullptr);
  int32_t SetConfig(const std::string& key, const std::string& value, uint32_t* error = nullptr);

  static std::string dir_;
  long pid_ = -1;
};

std::vector<uint8_t> Words(std::initializer_list<int32_t> words);
