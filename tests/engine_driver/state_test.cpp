// The engine state: first start, repair of an interrupted update, configuration requests,
// engine information and reloads in a real kvorn; locks and saves in this process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "kvorn_fixture.h"
#include "qnzplat/files.h"
#include "qnzplat/registry.h"
#include "server/engine_state.h"
#include "base/ini_store.h"
#include "channel/protocol.h"
#include "server/scan_driver.h"
#include "base/zd_context.h"
#include "store/store_limits.h"

namespace {

class EngineStateTest : public KvornDevice {
 protected:
  std::string Config(const std::string& key) {
    std::string v;
    uint32_t error = 0;
    if (GetConfig("$" + key, &v, &error) != 0) return "<missing>";
    return v;
  }
  ScanReply ScanTestFile() {
    WriteHost("My Documents/t.com", TestFileBytes());
    return ScanFile("\\My Documents\\t.com", 1, 7);
  }
  std::vector<std::string> InfoSlots(std::vector<uint8_t>* header = nullptr) {
    const std::vector<uint8_t> r = Request(Words({KRT_REQ_ENGINE_INFO}));
    std::vector<std::string> slots;
    if (r.size() != KRT_REPLY_INFO_SIZE) {
      ADD_FAILURE() << "engine information of " << r.size() << " bytes";
      return slots;
    }
    if (header) header->assign(r.begin(), r.begin() + KRT_REPLY_HEADER_SIZE);
    for (uint32_t i = 0; i < KRT_INFO_SLOT_COUNT; ++i) {
      const uint8_t* p = r.data() + KRT_REPLY_HEADER_SIZE + KRT_INFO_SLOT_SIZE * i;
      slots.emplace_back(reinterpret_cast<const char*>(p));
      for (uint32_t j = (uint32_t)slots.back().size(); j < KRT_INFO_SLOT_SIZE; ++j)
        EXPECT_EQ(p[j], 0) << "slot " << i << " is zero-filled";
    }
    return slots;
  }
};

TEST_F(EngineStateTest, FirstStartWithAnEmptyHomeCreatesEveryFile) {
  StartKvorn();
  const ScanReply r = ScanTestFile();
  EXPECT_EQ(r.status, -1) << "an empty database cannot call anything clean";
  EXPECT_EQ(r.error, (uint32_t)ZD_E_NO_SIGNATURES);
  EXPECT_TRUE(r.hits.empty());
  for (const char* key : {"ScanEnable", "VerKRT", "VerENG", "VerXLM", "VerSDB", "VerASD", "LastUpdate"})
    EXPECT_NE(Config(key), "<missing>") << key;
  EXPECT_EQ(Config("ScanEnable"), "1");
  EXPECT_EQ(Config("IdDomain"), "00000001:0FFFFFFF");
  EXPECT_EQ(Config("NeedReset"), "2");
  EXPECT_EQ(Config("Maker"), "orv");
  EXPECT_NE(Config("UpdateURL").find("/$(MAK)/$(MOD)?appid=QNZ&pn=$(PNBR)"), std::string::npos);
  EXPECT_NE(ReadHost("krt.fs/krt.cfg").find("ScanEnable=1"), std::string::npos) << "saved";
  EXPECT_EQ(ReadHost("krt.fs/krt.sdb").substr(0, 4), SDB_MAGIC);
  EXPECT_TRUE(HostExists("krt.fs/krt.xlm"));
  EXPECT_EQ(ReadHost("krt.fs/krt.xlm"), "");
}

TEST_F(EngineStateTest, DamageOrAnInterruptedUpdateReplacesTheDatabase) {
  const std::string sdb = DefaultSdb();
  ASSERT_FALSE(sdb.empty());
  const struct {
    const char* what;
    std::string sdb;
    std::string cfgExtra;
    bool junkModule;
    bool detects;
    std::string needReset;
  } cases[] = {
      {"a healthy database is kept", sdb, "", false, true, "<missing>"},
      {"a module that does not load", sdb, "", true, true, "2"},
      {"InTransaction found at start", sdb, "InTransaction=1\r\n", true, false, "2"},
      {"a damaged database", "SGDB" + std::string(600, '\x7f'), "", false, false, "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    WriteHost("krt.fs/krt.sdb", c.sdb);
    if (c.junkModule) WriteHost("krt.fs/krt.xlm", "not a module");
    WriteHost("krt.fs/krt.cfg", "[default]\r\nScanEnable=1\r\nSoftVer=0\r\n" + c.cfgExtra);
    StartKvorn();
    EXPECT_EQ(ScanTestFile().hits.size(), c.detects ? 1u : 0u);
    EXPECT_EQ(Config("NeedReset"), c.needReset);
    if (!c.cfgExtra.empty()) {
      EXPECT_EQ(Config("InTransaction"), "0");
    }
    // A module that does not load is cut to 0 bytes, and so is any module of a rebuilt database.
    EXPECT_EQ(ReadHost("krt.fs/krt.xlm"), "");
    StopKvorn();
  }
}

TEST_F(EngineStateTest, ConfigurationWrittenWithRequest7IsReadBackWithRequest5) {
  StartKvorn();
  ASSERT_EQ(SetConfig("UpdateURL", "http://updates.example/$(MAK)"), 0);
  ASSERT_EQ(SetConfig("ScanEnable", "0"), 0);
  std::string v;
  ASSERT_EQ(GetConfig("UpdateURL", &v), 0);
  EXPECT_EQ(v, "http://updates.example/$(MAK)");
  uint32_t error = 0;
  EXPECT_EQ(GetConfig("VerSDB", &v, &error), -1);
  EXPECT_EQ(error, ZD_E_CONFIG_DENIED);
  EXPECT_EQ(SetConfig("LastUpdate", "5", &error), -1);
  EXPECT_EQ(error, ZD_E_CONFIG_DENIED);
  EXPECT_EQ(SetConfig("UpdateURL", "x\r\nInTransaction=1", &error), -1);
  EXPECT_EQ(error, ZD_E_CONFIG_UNSTORABLE);
  // Saved at once: a new kvorn reads the same values.
  StopKvorn();
  EXPECT_NE(ReadHost("krt.fs/krt.cfg").find("ScanEnable=0"), std::string::npos);
  StartKvorn();
  ASSERT_EQ(GetConfig("ScanEnable", &v), 0);
  EXPECT_EQ(v, "0");
  ASSERT_EQ(GetConfig("UpdateURL", &v), 0);
  EXPECT_EQ(v, "http://updates.example/$(MAK)");
}

TEST_F(EngineStateTest, EngineInformationComesBackInItsWireForm) {
  SetEngineEnv(u"KRTMAKER", u"LongMakerName");
  SetEngineEnv(u"KRTMODEL", u"(nil)");
  StartKvorn();
  std::vector<uint8_t> header;
  std::vector<std::string> slots = InfoSlots(&header);
  EXPECT_EQ(header, Words({KRT_REQ_ENGINE_INFO + 1, 0, 0}));
  // First start: the database was rebuilt, so the data versions read 0.
  EXPECT_EQ(slots, (std::vector<std::string>{"LongMak", "", "0", "0", "2", "1", "0", "0"}));
  StopKvorn();
  SetEngineEnv(u"KRTMAKER", nullptr);
  SetEngineEnv(u"KRTMODEL", nullptr);

  SetUp();
  WriteHost("krt.fs/krt.sdb", DefaultSdb());
  // No module is installed (VerXLM 0, no krt.xlm), so nothing asks for a reset.
  WriteHost("krt.fs/krt.cfg", "[default]\r\nSoftVer=0\r\nVerXLM=0\r\nVerSDB=12345678901234567890\r\n");
  StartKvorn();
  slots = InfoSlots();
  // A krt.cfg that loads keeps its keys: versions it lacks read "0".
  EXPECT_EQ(slots, (std::vector<std::string>{"orv", "ppc", "0", "0", "0", "0", "0", "123456789012345"}));
}

// A file replaced by a program that publishes nothing is noticed at the next request (by
// its size or time: the empty and the default database have the same size).
TEST_F(EngineStateTest, AReplacedDatabaseIsLoadedAtTheNextRequest) {
  StartKvorn();
  EXPECT_TRUE(ScanTestFile().hits.empty());
  WriteHost("krt.fs/krt.sdb", DefaultSdb());
  const struct timeval past[2] = {{time(nullptr) - 100, 0}, {time(nullptr) - 100, 0}};
  ASSERT_EQ(utimes(HostPath("krt.fs/krt.sdb").c_str(), past), 0);
  const ScanReply r = ScanTestFile();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.hits.size(), 1u);
}

// Whoever replaces the database, and in either file-system mode of kvorn, the next request
// scans with the new one: kvorn takes no stamps while nothing changed in its home, so each
// way a replacement can reach the folder must still be told to it. The new file has the
// size of the old one and an older time, and is put in place by the last step.
TEST_F(EngineStateTest, AReplacementByAnotherProcessIsLoadedAtTheNextRequest) {
  struct Case {
    const char* how;
    bool host;    // kvorn and this process use the device host
    bool rename;  // staged under another name, then renamed over krt.sdb
  };
  const Case cases[] = {
      {"rewritten in place, in-process", false, false},
      {"staged and renamed over, in-process", false, true},
      {"rewritten in place through the device host", true, false},  // the host cases last
      {"staged and renamed over through the device host", true, true},
  };
  const struct timeval past[2] = {{time(nullptr) - 100, 0}, {time(nullptr) - 100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    KvornDevice::SetUp();
    if (c.host) ASSERT_EQ(setenv("QNZ_FS_HOST", "1", 1), 0);
    StartKvorn();
    EXPECT_TRUE(ScanTestFile().hits.empty());
    EXPECT_TRUE(ScanTestFile().hits.empty()) << "a request with nothing changed";
    const std::u16string target = u"\\krt.fs\\krt.sdb";
    const std::u16string staged = u"\\krt.fs\\staged.tmp";
    const std::string sdb = DefaultSdb();
    HANDLE h = CreateFileW((c.rename ? staged : target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, sdb.data(), DWORD(sdb.size()), &done, nullptr));
    EXPECT_TRUE(CloseHandle(h));
    ASSERT_EQ(utimes(HostPath(c.rename ? "krt.fs/staged.tmp" : "krt.fs/krt.sdb").c_str(), past), 0);
    if (c.rename) ASSERT_TRUE(DeleteAndRenameFileW(target.c_str(), staged.c_str()));
    const ScanReply r = ScanTestFile();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.hits.size(), 1u);
    StopKvorn();
  }
  // One host serves both host cases (this process's connections to it last until it ends).
  EXPECT_EQ(PlatFsHostStop(), 0);
  unsetenv("QNZ_FS_HOST");
}

// In this process: the state's own locks and saves.
class EngineStateInProcess : public KvornDevice {
 protected:
  void SetUp() override {
    KvornDevice::SetUp();
    ctx_ = ZdInit();
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    ZdTerm(ctx_);
    KvornDevice::TearDown();
  }
  ZdContext* ctx_ = nullptr;
};

TEST_F(EngineStateInProcess, TheExclusiveLockIsReentrant) {
  EngineState* s = EngineStateCreate(ctx_);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(EngineLock(s, 1, 0), 0);
  ASSERT_EQ(EngineLock(s, 1, 0), 0) << "a nested exclusive lock must not wait for itself";
  EXPECT_EQ(s->lockDepth, 2u);
  EXPECT_EQ(EngineUnlock(s), 0);
  EXPECT_EQ(EngineUnlock(s), 0);
  EXPECT_EQ(s->lockDepth, 0u);
  // Released for real: a second state takes it.
  EngineState* other = EngineStateCreate(ctx_);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(EngineLock(other, 1, 0), 0);
  EXPECT_EQ(EngineUnlock(other), 0);
  EngineClose(other);
  EngineClose(s);
}

TEST_F(EngineStateInProcess, ASaveThatLostItsValueIsReportedAsAFailure) {
  EngineState* s = EngineStateCreate(ctx_);
  ASSERT_NE(s, nullptr);
  ConfigHandle* h = ConfigHandleOpen(s);
  ASSERT_EQ(ConfigSetValue(h, "ScanEnable", "0"), 0);
  EXPECT_EQ(ConfigHandleClose(h), 0);
  EXPECT_NE(ReadHost("krt.fs/krt.cfg").find("ScanEnable=0"), std::string::npos);

  // Another program rewrites krt.cfg between the set and the save: the reload under the
  // save's lock drops the value, and the request must not report success.
  h = ConfigHandleOpen(s);
  ASSERT_EQ(ConfigSetValue(h, "UpdateURL", "http://mine.example/"), 0);
  WriteHost("krt.fs/krt.cfg", "[default]\r\nScanEnable=1\r\nSoftVer=0\r\nUpdateURL=http://theirs.example/path\r\n");
  EngineBeginRequest(s);
  EXPECT_EQ(ConfigHandleClose(h), -1);
  EXPECT_NE(ReadHost("krt.fs/krt.cfg").find("theirs"), std::string::npos);
  EngineClose(s);
}

TEST_F(EngineStateInProcess, AChangedSoftwareVersionAsksForAResetAndKeepsTheOldValue) {
  const struct {
    const char* softVer;  // in krt.cfg; the device's is "0"
    std::string needReset;
  } cases[] = {{"9", "1"}, {"0", ""}};
  for (const auto& c : cases) {
    IniStore* store = IniStore::Load(ctx_, nullptr);
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(IniStore::SetValue(store, ENGINE_SECTION, "SoftVer", c.softVer), 0);
    ASSERT_EQ(ConfigApplyDefaults(ctx_, store), 0);
    const char* v = nullptr;
    EXPECT_EQ(IniStore::GetValue(store, ENGINE_SECTION, "NeedReset", &v) == 0 ? std::string(v) : "", c.needReset);
    ASSERT_EQ(IniStore::GetValue(store, ENGINE_SECTION, "SoftVer", &v), 0);
    EXPECT_STREQ(v, c.softVer) << "not rewritten";
    ASSERT_EQ(IniStore::GetValue(store, ENGINE_SECTION, "ScanEnable", &v), 0);
    EXPECT_STREQ(v, "1");
    IniStore::Close(store, 0);
  }
}

// Engine states made at the same moment all find or make the shared objects (the losers of
// the race to create them open them instead), and each gets its own instance number.
TEST_F(EngineStateInProcess, StatesCreatedTogetherAllStartWithTheirOwnInstance) {
  const int kStates = 4;
  std::vector<ZdContext*> contexts;
  for (int i = 0; i < kStates; ++i) contexts.push_back(ZdInit());
  std::vector<EngineState*> states(kStates, nullptr);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kStates; ++i)
    threads.emplace_back([&, i] {
      ready++;
      while (ready.load() < kStates) std::this_thread::yield();
      states[i] = EngineStateCreate(contexts[i]);
    });
  for (auto& t : threads) t.join();
  std::vector<uint32_t> instances;
  for (int i = 0; i < kStates; ++i) {
    ASSERT_NE(states[i], nullptr) << i;
    instances.push_back(states[i]->instance);
  }
  std::sort(instances.begin(), instances.end());
  EXPECT_EQ(std::unique(instances.begin(), instances.end()) - instances.begin(), kStates);
  for (int i = 0; i < kStates; ++i) {
    EngineClose(states[i]);
    ZdTerm(contexts[i]);
  }
}

int32_t RefuseSize(void*, int64_t) { return -1; }

// A cleaning program whose size change cannot be written back: the object's scan stops
// there, the detections already found stay, and the failure is left in the context.
TEST_F(EngineStateInProcess, DetectionsSurviveASizeChangeThatCannotBeWritten) {
  BuildSdb(MarkerRecord(1, "7", "R.Cut", "shrinkmark", "Cut", "        mov size, 10\n"));
  EngineState* state = EngineStateCreate(ctx_);
  ASSERT_NE(state, nullptr);
  Scanner* scanner = ScannerCreate(state);
  ASSERT_NE(scanner, nullptr);
  const std::string object = "0123456789 shrinkmark and more";
  const struct {
    const char* what;
    bool sizeWorks;
    int64_t sizeAfter;
  } cases[] = {{"size written", true, 10}, {"size refused", false, (int64_t)object.size()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EngineStream* mem = MemStream::CreateFromBytes(ctx_, object.data(), object.size(), "obj", 7);
    ASSERT_NE(mem, nullptr);
    EngineStream stream = *mem;
    if (!c.sizeWorks) stream.SetSize = RefuseSize;
    ASSERT_EQ(StreamOpen(&stream, 1), 0);
    ZdSetError(ctx_, 0);
    ScanOptions options{SCAN_TYPE_CLEAN, 7, nullptr, ScanIgnoreResult};
    ScanResultList list{0, nullptr, ResultListFree};
    EXPECT_EQ(ScanOneStream(scanner, &stream, &options, &list), 0);
    ASSERT_EQ(list.count, 1u);
    EXPECT_STREQ(list.head->detectionName, "Cut");
    EXPECT_EQ(ZdGetError(ctx_), c.sizeWorks ? 0u : (uint32_t)ZD_E_SCAN_ABANDONED);
    EXPECT_EQ(StreamSeek(&stream, 0, 2), c.sizeAfter);
    ResultListFree(&list);
    StreamClose(&stream);
    StreamRelease(mem);
  }
  ScannerDestroy(scanner);
  EngineClose(state);
}

// A missing or empty krt.xlm asks for a reset only when krt.cfg says a module is installed.
TEST_F(EngineStateInProcess, AMissingModuleAsksForAResetOnlyWhenOneIsInstalled) {
  const struct {
    const char* verXlm;
    bool emptyFile;
    std::string needReset;
  } cases[] = {{"0", false, ""}, {"0", true, ""}, {"3", false, "2"}, {"3", true, "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verXlm) + (c.emptyFile ? " empty" : " missing"));
    WriteHost("krt.fs/krt.sdb", DefaultSdb());
    remove(HostPath("krt.fs/krt.xlm").c_str());
    if (c.emptyFile) WriteHost("krt.fs/krt.xlm", "");
    WriteHost("krt.fs/krt.cfg", std::string("[default]\r\nScanEnable=1\r\nSoftVer=0\r\nVerSDB=5\r\nVerXLM=") +
                                    c.verXlm + "\r\n");
    EngineState* s = EngineStateCreate(ctx_);
    ASSERT_NE(s, nullptr);
    const char* v = nullptr;
    EXPECT_EQ(IniStore::GetValue(s->cfg, ENGINE_SECTION, "NeedReset", &v) == 0 ? std::string(v) : "", c.needReset);
    EngineClose(s);
    // Once asked for, the reset is not written again at the next start.
    if (!c.needReset.empty()) {
      const std::string saved = ReadHost("krt.fs/krt.cfg");
      s = EngineStateCreate(ctx_);
      ASSERT_NE(s, nullptr);
      EngineClose(s);
      EXPECT_EQ(ReadHost("krt.fs/krt.cfg"), saved);
    }
  }
}

// Only a damaged database is replaced: one that cannot be opened for another reason stays,
// and the engine does not start on it.
TEST_F(EngineStateInProcess, ADatabaseThatCannotBeOpenedIsNotFormatted) {
  ASSERT_EQ(mkdir(HostPath("krt.fs/krt.sdb").c_str(), 0755), 0);
  EXPECT_EQ(EngineStateCreate(ctx_), nullptr);
  struct stat st;
  ASSERT_EQ(stat(HostPath("krt.fs/krt.sdb").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
