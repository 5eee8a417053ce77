// Request 3 end to end: a real kvorn on a scratch device updates itself from updserver on
// loopback; refused downloads leave the engine files as they were; kvorn killed at each
// stage comes back with the old or the new files; a stalled server times out.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvorn_fixture.h"
#include "krtpkg_lib.h"
#include "openssl_cli.h"
#include "qnzplat/devtool.h"
#include "qnzplat/registry.h"
#include "qnzplat/wstr.h"
#include "base/engine_limits.h"
#include "base/zd_context.h"
#include "channel/protocol.h"
#include "update/update_verifier.h"
#include "../support/kvorn_channel.h"
#include "../support/run_program.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The fixture builds modules, deltas, packages and catalogs with the project's tools, signs them
// with the development key and puts them in a folder that a child updserver serves. The update URL
// in the configuration leads kvorn there, krtprobe sends the request, and ProbeResult reads the
// frames it prints. Results are judged from outside: hashes of the engine files, scans for marker
// words, configuration values and the server's log. The server must run before the URL is set or a
// catalog published, because both contain its port, and both must be renewed after a restart.
std::string Hash(const std::string& bytes) {
  Sha256State st;
  Sha256Init(&st);
  Sha256Update(&st, bytes.data(), bytes.size());
  uint8_t d[32];
  Sha256Final(&st, d);
  char hex[65];
  for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// A null value deletes the entry. The result of the delete is not checked, since SetUp also clears
// names that may never have been set.
void SetEngineEnv(const char* name, const char* value) {
  HKEY key = nullptr;
  const std::u16string keyName = PlatUtf8ToWide(KRT_ENV_KEY);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const std::u16string n = PlatUtf8ToWide(name);
  if (value) {
    const std::u16string v = PlatUtf8ToWide(value);
    // The size is in bytes and includes the terminator: "400" is four 16-bit units, so 8 bytes.
    RegSetValueExW(key, n.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), (DWORD)((v.size() + 1) * 2));
  } else {
    RegDeleteValueW(key, n.c_str());
  }
  RegCloseKey(key);
}

// Holds krtprobe's printed output. Frames appear as hex with each 32-bit word low byte first, so
// call-back 104 (0x68) reads 68000000. Succeeded asks for the 16-byte reply whose last three words
// are all zero.
struct ProbeResult {
  int exitCode = -1;
  std::string output;
  int Frames(const char* codeHex) const {
    int n = 0;
    // The blank in front makes the code match at the start of a hex field and not in the middle of
    // a longer one.
    for (size_t at = output.find(std::string(" ") + codeHex); at != std::string::npos;
         at = output.find(std::string(" ") + codeHex, at + 1))
      ++n;
    return n;
  }
  // The reply's status and error words.
  bool Succeeded() const { return output.find("frame 16 04000000000000000000000000000000") != std::string::npos; }
};

class UpdateTest : public KvornDevice {
 protected:
  void SetUp() override {
    KvornDevice::SetUp();
    work_ = dir_ + "/upd";
    ASSERT_EQ(system(("rm -rf '" + work_ + "' && mkdir -p '" + work_ + "/www/orv' '" + work_ + "/www/files'").c_str()), 0);
    // A value left by an earlier test, such as a hold stage or a short idle time, would change how
    // kvorn behaves in this one.
    for (const char* n : {"KRT_UPD_TEST_HOLD", "ZD_NET_IDLE_MS", "ZD_NET_CONNECT_MS", "KRTSERIALNBR"}) SetEngineEnv(n, nullptr);
    std::string error;
    ASSERT_EQ(KrtPkgLoadKey(updtest::DevKeyText(), &key_, &error), 0) << error;
  }
  void TearDown() override {
    StopServer();
    KvornDevice::TearDown();
  }

  // Runs a tool from the build folder and returns its log. A failure is recorded with the log's
  // text but does not stop the caller, which then goes on with whatever the tool left behind.
  std::string Tool(const std::string& name, const std::vector<std::string>& args) {
    const std::string log = work_ + "/" + name + ".log";
    const int rc = qnztest::RunProgram(qnztest::OutDir() + "/" + name, args, log, log);
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(rc, 0) << name << ": " << s.str();
    return s.str();
  }

  // Starts updserver as a child and waits until it has written its port to a file, at most 500 * 5
  // ms = 2.5 s. A negative stallAfter means no stall, and without a stallPath the stall is not
  // tied to one path.
  void StartServer(long stallAfter = -1, const std::string& stallPath = "") {
    const std::string portFile = work_ + "/port";
    // A port file from the previous server would otherwise be read as the new one's answer.
    unlink(portFile.c_str());
    // The lifetime ends the server after a minute even if the test dies before StopServer.
    std::vector<std::string> args = {"--port-file", portFile, "--log", work_ + "/server.log", "--lifetime-ms",
                                     "60000"};
    if (stallAfter >= 0) args.insert(args.end(), {"--stall-after", std::to_string(stallAfter)});
    if (!stallPath.empty()) args.insert(args.end(), {"--stall-path", stallPath});
    args.push_back(work_ + "/www");
    server_ = fork();
    if (server_ == 0) {
      std::string path = qnztest::OutDir() + "/updserver";
      std::vector<char*> argv{path.data()};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      // Reached when execv fails. _exit leaves without running the exit handlers and buffer
      // flushes that the child inherited from the test process.
      _exit(127);
    }
    for (int i = 0; i < 500 && port_.empty(); ++i) {
      std::ifstream in(portFile);
      std::getline(in, port_);
      if (port_.empty()) std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(port_.empty()) << "updserver did not start";
  }
  void StopServer() {
    // The check matters because kill with -1 would signal every process the user may signal.
    if (server_ > 0) {
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
    }
    server_ = -1;
    // StartServer waits only while port_ is empty, so a port kept here would make the next start
    // return at once with the old number.
    port_.clear();
  }
  std::string ServerLog() {
    std::ifstream in(work_ + "/server.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void Write(const std::string& path, const Bytes& b) { updtest::WriteFile(work_ + "/" + path, b); }
  Bytes Signed(const std::string& text) {
    Bytes b(text.begin(), text.end());
    std::string error;
    EXPECT_EQ(KrtPkgAppendTrailer(key_, &b, &error), 0) << error;
    return b;
  }
  // A scrambled krt.xlm from module text.
  Bytes Module(const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, so the source is flushed and
    // closed before krtasm opens it.
    std::ofstream(work_ + "/m.s") << text;
    Tool("krtasm", {"module", work_ + "/m.s", work_ + "/m.xlm"});
    return updtest::ReadFile(work_ + "/m.xlm");
  }
  // The list holds the records to add, and further arguments such as --delete go to krtpkg
  // unchanged.
  Bytes Delta(const std::string& list, const std::vector<std::string>& more = {}) {
    std::ofstream(work_ + "/delta.txt") << list;
    std::vector<std::string> args = {"delta", "--out", work_ + "/d.dru", "--add", work_ + "/delta.txt"};
    args.insert(args.end(), more.begin(), more.end());
    Tool("krtpkg", args);
    return updtest::ReadFile(work_ + "/d.dru");
  }
  // The catalog (at /orv/ppc unless named) naming the package, cut in two files under
  // /files/ (or the folder named).
  void Publish(const std::string& section, const Bytes& package, Bytes* catalogOut = nullptr,
               const std::string& catalogPath = "orv/ppc", const std::string& folder = "files") {
    // An odd size puts the extra byte in the second file: 1001 bytes give 500 and 501. The
    // signature covers the two files joined, so kvorn has to put them together again in catalog
    // order.
    const size_t half = package.size() / 2;
    // The folder is the catalog path up to its last slash, "orv" for "orv/ppc". A path without a
    // slash would itself be made a folder, and the catalog could not be written there.
    ASSERT_EQ(system(("mkdir -p '" + work_ + "/www/" + folder + "' '" + work_ + "/www/" +
                      catalogPath.substr(0, catalogPath.rfind('/')) + "'")
                         .c_str()),
              0);
    Write("www/" + folder + "/a.pkg", Bytes(package.begin(), package.begin() + half));
    Write("www/" + folder + "/b.pkg", Bytes(package.begin() + half, package.end()));
    // TotalSize is taken from the bytes given, even if a test has damaged them, so catalog and
    // package agree on the size and a refusal has to come from another check.
    const Bytes catalog = Signed("[" + section + "]\nFilePath=http://127.0.0.1:" + port_ + "/" + folder +
                                 "/\nFileNames=a.pkg; b.pkg\nTotalSize=" + std::to_string(package.size()) + "\n");
    Write("www/" + catalogPath, catalog);
    if (catalogOut) *catalogOut = catalog;
  }
  Bytes SignedPackage(const std::vector<KrtPkgPart>& parts) {
    Bytes package = KrtPkgBuildPackage(parts);
    std::string error;
    EXPECT_EQ(KrtPkgAppendTrailer(key_, &package, &error), 0) << error;
    return package;
  }
  void PointAtServer() {
    // kvorn fills in the placeholders itself; in these tests the path comes out as /orv/ppc, the
    // place where Publish puts the catalog by default.
    ASSERT_EQ(SetConfig("UpdateURL", "http://127.0.0.1:" + port_ + "/$(m)/$(MOD)?ev=$(EV)&xv=$(XV)&sv=$(SV)&sn=$(SNBR)"),
              0);
  }

  // Blocks until krtprobe ends. Nothing is asserted here because several tests expect a refusal;
  // its error output is merged in so that failure messages can show it.
  ProbeResult Update(int timeoutMs = 20000, const std::string& options = "") {
    const std::string cmd = "QNZ_DEVICE='" + dir_ + "' '" + qnztest::OutDir() + "/krtprobe' --timeout " +
                            std::to_string(timeoutMs) + " " + options + " 3 -1 2>&1";
    ProbeResult r;
    r.exitCode = qnztest::RunCollect(cmd, &r.output);
    return r;
  }

  // Goes through the running kvorn, so it shows which records the engine has loaded and not just
  // what is on disk. An empty list means no detection.
  std::vector<std::string> Scan(const std::string& content) {
    WriteHost("My Documents/obj.bin", content);
    ScanReply r = ScanFile("\\My Documents\\obj.bin", 1, 7);
    EXPECT_EQ(r.status, 0);
    return r.Detections();
  }

  // The engine files' hashes, in the order sdb, xlm, asd, cfg.
  std::vector<std::string> Hashes(bool withCfg = true) {
    // Callers leave krt.cfg out when the configuration may change for reasons other than an
    // installed package, such as a new server URL or the time of the last update.
    std::vector<std::string> h;
    for (const char* f : {"krt.fs/krt.sdb", "krt.fs/krt.xlm", "krt.fs/krt.asd"}) h.push_back(Hash(ReadHost(f)));
    if (withCfg) h.push_back(Hash(ReadHost("krt.fs/krt.cfg")));
    return h;
  }

  // Installed: record 0x100 finds "oldmark". Published: a package whose delta adds 0x200
  // ("newmark") and deletes 0x100, and a new module.
  void InstallOldAndPublishNew() {
    // The old database is in place before kvorn starts, and the server before the two steps that
    // need its port.
    BuildSdb(MarkerRecord(0x100, "7", "Old.Rec", "oldmark", "Old.Detection"));
    StartKvorn();
    StartServer();
    PointAtServer();
    const Bytes dru = Delta(MarkerRecord(0x200, "7", "New.Rec", "newmark", "New.Detection"), {"--delete", "0x100"});
    module_ = Module(".slot 1\n.export f\nf: ret\n");
    // The UpdateURL of "@@" leaves the installed URL as it is, so later updates still go to the
    // loopback server.
    const std::string cfg = "[default]\nUpdateURL=@@\nIdDomain=00000001:0FFFFFFF\nCustom=5\n";
    asd_ = Bytes(300, 0x61);
    Bytes package = KrtPkgBuildPackage({{"cfg", "4", "", Bytes(cfg.begin(), cfg.end())},
                                        {"dru", "7", "", dru},
                                        {"xlm", "3", "", module_},
                                        {"asd", "2", "", asd_}});
    std::string error;
    ASSERT_EQ(KrtPkgAppendTrailer(key_, &package, &error), 0) << error;
    // Kept whole and signed, so tests can publish it again after a server restart or make damaged
    // copies of it.
    package_ = package;
    Publish("full", package, &catalog_);
  }

  std::string work_;
  KrtSignKey key_;
  // Above 0 while a server child is running; -1 means there is none to stop.
  pid_t server_ = -1;
  std::string port_;
  Bytes package_, catalog_, module_, asd_;
};

const std::vector<std::string> kOld = {"Old.Detection"};
const std::vector<std::string> kNew = {"New.Detection"};

TEST_F(UpdateTest, FullThenIncrementalUpdateInstallsFilesAndReportsProgress) {
  InstallOldAndPublishNew();
  EXPECT_EQ(Scan("xx oldmark xx"), kOld);
  // A client that says stop at the first call-back: nothing is applied.
  const std::vector<std::string> before = Hashes();
  const ProbeResult refused = Update(20000, "--answer -1");
  // After the first word come the status, ffffffff for -1, and the error, where the bytes 05000003
  // stand for 0x03000005.
  EXPECT_NE(refused.output.find("frame 16 04000000ffffffff05000003"), std::string::npos) << refused.output;
  EXPECT_EQ(Hashes(), before);

  // The blank and the ampersand would break the query string, so the log must show them escaped as
  // a%20b%26c.
  SetEngineEnv("KRTSERIALNBR", "a b&c");
  const ProbeResult r = Update();
  SetEngineEnv("KRTSERIALNBR", nullptr);
  ASSERT_TRUE(r.Succeeded()) << r.output << ServerLog();
  EXPECT_GE(r.Frames("68000000"), 2) << "call-back 104 before the pieces";
  EXPECT_GE(r.Frames("69000000"), 1) << "call-back 105 with the progress";
  // The last progress report covers the whole package.
  char last[40];
  // Both words of the report, the amount done and the total, equal the package size: 1000 bytes
  // (0x3E8) print as e8030000 twice. The upper two bytes are written as zeros, so this holds for
  // packages below 65536 bytes.
  snprintf(last, sizeof last, "69000000%02x%02x0000%02x%02x0000", (unsigned)(package_.size() & 0xFF),
           (unsigned)(package_.size() >> 8), (unsigned)(package_.size() & 0xFF), (unsigned)(package_.size() >> 8));
  EXPECT_NE(r.output.find(last), std::string::npos) << r.output;
  EXPECT_EQ(ReadHost("krt.fs/krt.xlm"), std::string(module_.begin(), module_.end()));
  EXPECT_EQ(Scan("xx newmark xx"), kNew);
  EXPECT_TRUE(Scan("xx oldmark xx").empty());
  std::string value;
  ASSERT_EQ(GetConfig("$VerSDB", &value), 0);
  EXPECT_EQ(value, "7");
  ASSERT_EQ(GetConfig("$VerXLM", &value), 0);
  EXPECT_EQ(value, "3");
  // With the flag at 0 the next request carries the real versions, xv=3 and sv=7, where the first
  // one sent zeros.
  ASSERT_EQ(GetConfig("$NeedReset", &value), 0);
  EXPECT_EQ(value, "0");
  // The configuration item: "@@" kept the installed URL, its own keys arrived.
  ASSERT_EQ(GetConfig("$Custom", &value), 0);
  EXPECT_EQ(value, "5");
  ASSERT_EQ(GetConfig("$VerCFG", &value), 0);
  EXPECT_EQ(value, "4");
  ASSERT_EQ(GetConfig("$InTransaction", &value), 0);
  EXPECT_EQ(value, "0");
  EXPECT_EQ(ReadHost("krt.fs/krt.asd"), std::string(asd_.begin(), asd_.end()));
  EXPECT_NE(ServerLog().find("GET /orv/ppc?ev=1&xv=0&sv=0&sn=a%20b%26c "), std::string::npos) << ServerLog();

  // Incremental: the section for the installed versions adds one record and deletes another.
  const Bytes dru = Delta(MarkerRecord(0x300, "7", "Third.Rec", "thirdmark", "Third.Detection"), {"--delete", "0x200"});
  Bytes package = KrtPkgBuildPackage({{"dru", "8", "", dru}});
  std::string error;
  ASSERT_EQ(KrtPkgAppendTrailer(key_, &package, &error), 0);
  // The catalog has no "full" section to fall back on, so the update succeeds only if kvorn asks
  // with exactly ev 1, xv 3 and sv 7.
  Publish("1|3|7", package);
  ASSERT_TRUE(Update().Succeeded());
  EXPECT_NE(ServerLog().find("GET /orv/ppc?ev=1&xv=3&sv=7&sn=0 "), std::string::npos) << ServerLog();
  EXPECT_EQ(Scan("xx thirdmark xx"), std::vector<std::string>{"Third.Detection"});
  EXPECT_TRUE(Scan("xx newmark xx").empty());
  ASSERT_EQ(GetConfig("$VerSDB", &value), 0);
  EXPECT_EQ(value, "8");
}

// Four kinds of damage are applied to the catalog and then to the package, one at a time, with the
// other of the two left valid.
TEST_F(UpdateTest, TamperedDownloadsAreRefusedAndNothingOnDiskChanges) {
  InstallOldAndPublishNew();
  const std::string otherPem = work_ + "/other.pem";
  bool ok = false;
  updtest::Run("openssl genrsa -out '" + otherPem + "' 1024 2>/dev/null", &ok);
  ASSERT_TRUE(ok);
  // Byte 10 lies in the signed content, ahead of the trailer. In the catalog it is the first e of
  // FilePath.
  const auto flipContent = [](Bytes b) {
    b[10] ^= 1;
    return b;
  };
  // Takes three of the four closing mark bytes, so the trailer can no longer be found at the end.
  const auto cut = [](Bytes b) {
    b.resize(b.size() - 3);
    return b;
  };
  // The eighth byte from the end is the low byte of the signature length: a length of 128 would
  // become 129 and take in one byte of the content.
  const auto wrongLength = [](Bytes b) {
    b[b.size() - 8] += 1;
    return b;
  };
  // Makes a trailer that is well formed in each respect but signed with a different key. The old
  // trailer is the signature and 8 more bytes: from 1000 bytes with a 128-byte signature, 864
  // bytes of content remain.
  const auto otherKey = [&](Bytes b) {
    const size_t s = b[b.size() - 8] | (b[b.size() - 7] << 8);
    Bytes content(b.begin(), b.end() - 8 - s);
    const Bytes digest = updtest::OpensslSha256(work_, content);
    return updtest::WithTrailer(content, updtest::OpensslRawSign(work_, otherPem, updtest::SignatureBlock(digest)));
  };
  struct Case {
    const char* what;
    bool package;
    std::function<Bytes(Bytes)> change;
  };
  const Case cases[] = {
      {"catalog byte", false, flipContent}, {"catalog cut", false, cut},     {"catalog length", false, wrongLength},
      {"catalog key", false, otherKey},     {"package byte", true, flipContent}, {"package cut", true, cut},
      {"package length", true, wrongLength}, {"package key", true, otherKey},
  };
  const std::vector<std::string> before = Hashes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Publish("full", c.package ? c.change(package_) : package_);
    // Has to follow Publish, which has just written a valid catalog to the same path.
    if (!c.package) Write("www/orv/ppc", c.change(catalog_));
    const ProbeResult r = Update();
    EXPECT_FALSE(r.Succeeded()) << r.output;
    // Only the status of -1 is checked, since the error word depends on the kind of damage.
    EXPECT_NE(r.output.find("frame 16 04000000ffffffff"), std::string::npos) << r.output;
    // No row may install anything, so each one starts from the same files and one set of hashes
    // serves them all.
    EXPECT_EQ(Hashes(), before);
  }
  EXPECT_EQ(Scan("xx oldmark xx"), kOld);
}

TEST_F(UpdateTest, KilledAtEachStageComesBackWithOldOrNewFiles) {
  InstallOldAndPublishNew();
  const std::vector<std::string> oldFiles = Hashes(false);
  // The new files, from one update run to its end on a copy of the same start.
  struct Stage {
    const char* hold;  // null: the download stalls
    bool expectNew;
  };
  // The commit stage comes last because it is the one that leaves the new files; the earlier rows
  // each need the old ones as their start.
  const Stage stages[] = {{nullptr, false}, {"verified", false}, {"database", false}, {"commit", true}};
  for (const Stage& st : stages) {
    SCOPED_TRACE(st.hold ? st.hold : "download");
    if (!st.hold) {
      StopServer();
      // The restarted server has another port to report, so the URL and the catalog are made
      // again. The first package file arrives whole and only the second one stalls.
      StartServer(100, "/files/b.pkg");  // the second package file stops part-way
      PointAtServer();
      Publish("full", package_, &catalog_);
    }
    SetEngineEnv("KRT_UPD_TEST_HOLD", st.hold);
    // Update blocks until its probe ends, so it runs in a thread while this one waits for the
    // stage.
    std::thread client([&] { Update(20000); });  // ends when kvorn does
    bool reached = false;
    for (int i = 0; i < 2000 && !reached; ++i) {
      std::this_thread::sleep_for(10ms);
      // A held kvorn shows that it has reached the stage by creating krt.hold. The download row
      // has no hold, so the server's log tells when the stall began. The wait is at most 2000 * 10
      // ms = 20 s, as long as the probe's own time-out.
      reached = st.hold ? HostExists("krt.fs/krt.hold") : ServerLog().find("stalled") != std::string::npos;
    }
    EXPECT_TRUE(reached);
    ASSERT_GT(pid_, 0);  // never kill(-1)
    // SIGKILL leaves kvorn no chance to tidy up, so the next start has to work from what is on
    // disk.
    kill(pid_, SIGKILL);
    PlatDeviceStopAll(dir_.c_str());
    pid_ = -1;
    client.join();
    // The channel objects of the killed kvorn and its client go with their last handle.
    for (int i = 0; i < 500 && qnztest::KvornChannelExists(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(qnztest::KvornChannelExists());
    SetEngineEnv("KRT_UPD_TEST_HOLD", nullptr);
    // A hold file left behind would make the next row believe its stage was reached at once, and
    // the kill would come too early.
    unlink(HostPath("krt.fs/krt.hold").c_str());
    StartKvorn();
    // A failed ASSERT inside StartKvorn leaves just that function, so the test has to stop itself
    // here.
    ASSERT_FALSE(HasFatalFailure());
    // kvorn opens its channel before its engine state: the first answer shows it is ready.
    std::string ready;
    ASSERT_EQ(GetConfig("$VerSDB", &ready), 0);
    const std::vector<std::string> now = Hashes(false);
    if (st.expectNew) {
      // A kill at the commit stage must end with the complete new set: module, asd file, records
      // and configuration, and the transaction mark back at 0.
      EXPECT_NE(now, oldFiles);
      EXPECT_EQ(ReadHost("krt.fs/krt.xlm"), std::string(module_.begin(), module_.end()));
      EXPECT_EQ(ReadHost("krt.fs/krt.asd"), std::string(asd_.begin(), asd_.end()));
      EXPECT_EQ(Scan("xx newmark xx"), kNew);
      EXPECT_TRUE(Scan("xx oldmark xx").empty());
      std::string value;
      ASSERT_EQ(GetConfig("$InTransaction", &value), 0);
      EXPECT_EQ(value, "0");
      ASSERT_EQ(GetConfig("$Custom", &value), 0);
      EXPECT_EQ(value, "5");
    } else {
      EXPECT_EQ(now, oldFiles);
      EXPECT_EQ(Scan("xx oldmark xx"), kOld);
    }
    // The later rows need a download that completes, so the stalling server is replaced and the
    // URL and catalog are renewed for its port.
    if (!st.hold) {
      StopServer();
      StartServer();
      PointAtServer();
      Publish("full", package_, &catalog_);
    }
  }
}

TEST_F(UpdateTest, StalledServerFailsAfterTheTimeOutAndScansAreServedAgain) {
  InstallOldAndPublishNew();
  StopServer();
  // The catalog is not published again for the new port, as the response stops before its body
  // would be read.
  StartServer(40);  // the catalog response stops inside its headers
  PointAtServer();
  SetEngineEnv("ZD_NET_IDLE_MS", "400");
  const auto start = std::chrono::steady_clock::now();
  ProbeResult r;
  std::thread client([&] { r = Update(10000); });
  // Gives the update time to reach kvorn first, so that the scan below has to queue behind it.
  std::this_thread::sleep_for(100ms);
  const std::vector<std::string> hits = Scan("xx oldmark xx");  // waits behind the update
  client.join();
  const auto took = std::chrono::steady_clock::now() - start;
  char expected[64];
  // The error word of the reply is printed low byte first, so the bytes of ZD_E_HTTP_BASE + 5 are
  // put in that order.
  snprintf(expected, sizeof expected, "frame 16 04000000ffffffff%02x%02x%02x%02x", (ZD_E_HTTP_BASE + 5) & 0xFF,
           ((ZD_E_HTTP_BASE + 5) >> 8) & 0xFF, ((ZD_E_HTTP_BASE + 5) >> 16) & 0xFF, (ZD_E_HTTP_BASE + 5) >> 24);
  EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
  // Well below the probe's 10 s limit, so it was kvorn's idle time of 400 ms that ended the wait.
  // The time includes the queued scan.
  EXPECT_LT(took, 5s);
  EXPECT_EQ(hits, kOld);
}

// Sections in file order: each applies only its own items; the first failure stops the
// run with the earlier sections kept; records outside every id domain are pruned anyway.
TEST_F(UpdateTest, SectionsRunInOrderUntilOneFailsAndThePruneStillRuns) {
  // Id 0x100 lies just below the first section's domain, which starts at 0x200, so no delta
  // deletes it and only the prune can.
  BuildSdb(MarkerRecord(0x100, "7", "Old.Rec", "oldmark", "Old.Detection"));
  StartServer();
  const std::string base = "http://127.0.0.1:" + port_;
  // Written straight to the file, so it must be there before kvorn starts. Each section has a
  // catalog path and an id domain of its own.
  WriteHost("krt.fs/krt.cfg", "[default]\r\nUpdateURL=" + base + "/d/cat\r\nIdDomain=00000200:0FFFFFFF\r\n" +
                                  "[extra]\r\nUpdateURL=" + base + "/e/cat\r\nIdDomain=20000000:2FFFFFFF\r\n" +
                                  "[third]\r\nUpdateURL=" + base + "/t/cat\r\nIdDomain=30000000:3FFFFFFF\r\n" +
                                  "[fourth]\r\nUpdateURL=" + base + "/f/cat\r\nIdDomain=40000000:4FFFFFFF\r\n");
  StartKvorn();
  // The packages go to separate folders so that they do not overwrite each other's a.pkg and
  // b.pkg. Nothing is published for the third section, which is what makes it fail.
  Publish("full", SignedPackage({{"dru", "7", "", Delta(MarkerRecord(0x200, "7", "New.Rec", "newmark", "New.Detection"))}}),
          nullptr, "d/cat", "dfiles");
  // A module in a section other than "default" is skipped; its delta is applied.
  const Bytes module = Module(".slot 2\n.export f\nf: ret\n");
  Publish("full",
          SignedPackage({{"xlm", "9", "", module},
                         {"dru", "5", "", Delta(MarkerRecord(0x20000001, "7", "Extra.Rec", "extramark", "Extra.Detection"))}}),
          nullptr, "e/cat", "efiles");
  // This catalog is valid and in place, so its absence from the log shows that the run stopped and
  // not that the file was missing.
  Publish("full", SignedPackage({{"dru", "1", "", Delta(MarkerRecord(0x40000001, "7", "F.Rec", "fourthmark", "F.Det"))}}),
          nullptr, "f/cat", "ffiles");
  const ProbeResult r = Update();
  EXPECT_FALSE(r.Succeeded()) << r.output;
  const std::string log = ServerLog();
  EXPECT_NE(log.find("GET /t/cat"), std::string::npos) << log;
  EXPECT_EQ(log.find("GET /f/cat"), std::string::npos) << "the section after the failure is not tried";
  EXPECT_EQ(ReadHost("krt.fs/krt.xlm"), "");
  EXPECT_EQ(Scan("xx newmark xx"), kNew);
  EXPECT_EQ(Scan("xx extramark xx"), std::vector<std::string>{"Extra.Detection"});
  EXPECT_TRUE(Scan("xx oldmark xx").empty()) << "0x100 lies in no section's domain";
  std::string value;
  // The version comes from the default section's delta; the 5 of the extra section must not
  // replace it.
  ASSERT_EQ(GetConfig("$VerSDB", &value), 0);
  EXPECT_EQ(value, "7");
}

// A section without a usable IdDomain applies its deltas in the fallback range, and the
// prune counts that range too: what it just installed stays.
TEST_F(UpdateTest, SectionWithoutIdDomainKeepsWhatItInstalled) {
  BuildSdb(MarkerRecord(0x300, "7", "Old.Rec", "oldmark", "Old.Detection"));
  StartServer();
  const std::string base = "http://127.0.0.1:" + port_;
  WriteHost("krt.fs/krt.cfg", "[default]\r\nUpdateURL=" + base + "/d/cat\r\nIdDomain=00000200:0FFFFFFF\r\n" +
                                  "[extra]\r\nUpdateURL=" + base + "/e/cat\r\nIdDomain=none\r\n");
  StartKvorn();
  Publish("full", SignedPackage({{"dru", "7", "", Delta(MarkerRecord(0x200, "7", "New.Rec", "newmark", "New.Detection"))}}),
          nullptr, "d/cat", "dfiles");
  Publish("full",
          SignedPackage({{"dru", "5", "", Delta(MarkerRecord(0x20000001, "7", "Extra.Rec", "extramark", "Extra.Detection"))}}),
          nullptr, "e/cat", "efiles");
  const ProbeResult r = Update();
  ASSERT_TRUE(r.Succeeded()) << r.output << ServerLog();
  // Id 0x20000001 is above the default domain's end of 0x0FFFFFFF. A prune that went by the listed
  // domains alone would delete it right after it was installed.
  EXPECT_EQ(Scan("xx extramark xx"), std::vector<std::string>{"Extra.Detection"});
  EXPECT_EQ(Scan("xx newmark xx"), kNew);
}

TEST_F(UpdateTest, EmptySectionDownloadsNothing) {
  BuildSdb(MarkerRecord(0x300, "7", "Old.Rec", "oldmark", "Old.Detection"));
  StartKvorn();
  StartServer();
  PointAtServer();
  // The catalog is properly signed and names a file that was never published. The total of 0 must
  // be enough to end the update before any package request.
  Write("www/orv/ppc", Signed("[full]\nFilePath=http://127.0.0.1:" + port_ + "/files/\nFileNames=a.pkg\nTotalSize=0\n"));
  const std::vector<std::string> before = Hashes(false);
  const ProbeResult r = Update();
  ASSERT_TRUE(r.Succeeded()) << r.output;
  EXPECT_EQ(ServerLog().find("/files/"), std::string::npos) << ServerLog();
  EXPECT_EQ(Hashes(false), before);
  std::string value;
  ASSERT_EQ(GetConfig("LastUpdate", &value), 0);
  // An update with nothing to fetch still counts as done, so its time is recorded. That is why
  // krt.cfg is left out of the hashes above.
  EXPECT_NE(value, "0");
}

}  // namespace
