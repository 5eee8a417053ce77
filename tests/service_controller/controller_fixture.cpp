// The controller test fixture: the device, its signatures and kvorn, the user settings, and
// the event recorder.
#include "controller_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/kvorn_device.h"
#include "../support/run_program.h"
#include "qnzplat/device.h"
#include "qnzplat/devtool.h"

using namespace std::chrono_literals;

// One device folder is built for the whole test program and kept in static members, while each
// suite starts its own kvorn and stops it at the end. Around every test, SetUp clears the test
// folder and the user settings, and TearDown destroys the controller. The controller's worker
// calls EventRecorder::Routine, which stores events and detections under one mutex. The test
// thread waits on the same condition variable, so it can follow the worker or hold it at a chosen
// event.
const char kBadMarker[] = "badmark";
const char kFixMarker[] = "fixmark";

std::string ControllerDevice::dir_;
CmnApi ControllerDevice::api_;
long ControllerDevice::kvorn_ = -1;

namespace {

// Bitwise CRC-32 with the reflected polynomial, but starting at 0 and without the final inversion,
// so its values differ from those of the common zlib routine. Empty input gives 0.
uint32_t MachineCrc(const std::string& bytes) {
  uint32_t crc = 0;
  for (unsigned char c : bytes) {
    crc ^= c;
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is applied only when the bit shifted out is 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc;
}

// A record that reports `detection` for marker; with cut, a cleaning scan instead cuts the
// object to 10 bytes and reports nothing, so the clean succeeds.
std::string Record(int key, const std::string& marker, const std::string& detection, bool cut) {
  std::ostringstream o;
  // When the marker is not found the program jumps straight to done and reports nothing.
  const std::string find = "        findfa 0, 1, \"" + marker + "\"\n        jcc !m, done\n";
  o << "record " << key << "\n  categories 7\n  name R." << detection << "\n  value5 5\n  value6 6\n  pattern 0 0 \""
    << marker << "\"\n  program-asm\n";
  // The jump for a cleaning scan has to stand before the search.
  if (cut) o << "        jcc clean, cut\n";
  // The CRC and the length both describe the marker alone; for badmark the length is 7.
  o << find << "        crcname 1, " << MachineCrc(marker) << ", " << marker.size() << ", \"" << detection << "\"\n";
  // A search that matches marks a detection, so the cleaning path only cuts: the program
  // runs at all only when the record's pattern was found.
  if (cut) o << "        jmp done\ncut:    mov size, 10\n";
  o << "done:   halt\n  end-program\nend\n";
  return o.str();
}

}  // namespace

// Runs on the controller's worker. The event and its detection are stored under one lock, so a
// test that sees a detection event also finds its record. The hold comes last, after the event has
// become visible to waiters.
void EventRecorder::Routine(void* context, void* requester, int code, int value) {
  EventRecorder* r = static_cast<EventRecorder*>(context);
  std::unique_lock<std::mutex> held(r->lock_);
  r->events_.push_back(SeenEvent{requester, code, value});
  if (code == kEventDetection && r->takeDetections) {
    EngineDetectionRecord record;
    if (EngineControllerTakeDetection(r->controller, &record) == 1) r->detections_.push_back(record);
  }
  r->changed_.notify_all();
  if (code == r->holdCode_) {
    // The hold is disarmed before the wait, so a test can call HoldAt again while the worker is
    // held and catch a later event.
    r->holdCode_ = -1;
    r->held_ = true;
    r->changed_.notify_all();
    // Waiting gives up the lock, which lets the test thread read events, arm another hold and call
    // Release meanwhile.
    r->changed_.wait(held, [r] { return !r->held_; });
  }
}

// The predicate sees every event since the test began, so one that has already arrived satisfies
// it at once. It runs with lock_ held and must not call the recorder's own methods, which would
// lock the same mutex again.
bool EventRecorder::WaitFor(const std::function<bool(const std::vector<SeenEvent>&)>& pred, int timeoutMs) {
  std::unique_lock<std::mutex> held(lock_);
  return changed_.wait_for(held, std::chrono::milliseconds(timeoutMs), [&] { return pred(events_); });
}

bool EventRecorder::WaitForEvent(void* requester, int code, int timeoutMs) {
  return WaitFor(
      [&](const std::vector<SeenEvent>& events) {
        for (const auto& e : events)
          if (e.requester == requester && e.code == code) return true;
        return false;
      },
      timeoutMs);
}

std::vector<SeenEvent> EventRecorder::Events() {
  std::lock_guard<std::mutex> held(lock_);
  return events_;
}

std::vector<EngineDetectionRecord> EventRecorder::Detections() {
  std::lock_guard<std::mutex> held(lock_);
  return detections_;
}

// Call this before the request that causes the event; events already recorded do not trigger a
// hold.
void EventRecorder::HoldAt(int code) {
  std::lock_guard<std::mutex> held(lock_);
  holdCode_ = code;
}

bool EventRecorder::WaitHeld(int timeoutMs) {
  std::unique_lock<std::mutex> held(lock_);
  return changed_.wait_for(held, std::chrono::milliseconds(timeoutMs), [this] { return held_; });
}

void EventRecorder::Release() {
  std::lock_guard<std::mutex> held(lock_);
  held_ = false;
  changed_.notify_all();
}

void ControllerDevice::SetUpTestSuite() {
  // Several suites derive from this fixture and share dir_, so only the first one builds the
  // device and its signatures.
  if (dir_.empty()) {
    char dir[512];
    ASSERT_EQ(PlatDeviceCreateTemp("ctl", nullptr, dir, sizeof dir), 0);
    dir_ = dir;
    ASSERT_EQ(PlatAttachDevice(dir), 0);
    ASSERT_EQ(CmnApiBind(&api_), 0);
    ASSERT_EQ(api_.CmnInit(), 0);
    ASSERT_EQ(system(("mkdir -p '" + HostPath("krt.fs") + "'").c_str()), 0);
    const std::string list = dir_ + "/records.txt";
    // The temporary stream closes at the end of this statement, so the list is complete on disk
    // before krtsdb reads it.
    std::ofstream(list) << Record(1, kBadMarker, "Bad", false) << Record(2, kFixMarker, "Fix", true);
    const std::string log = dir_ + "/krtsdb.log";
    ASSERT_EQ(qnztest::RunProgram(qnztest::OutDir() + "/krtsdb", {"build", HostPath("krt.fs/krt.sdb"), list}, log, log),
              0)
        << "krtsdb failed; see " << log;
  }
  // This stands outside the block above because TearDownTestSuite stops kvorn after every suite.
  qnztest::SpawnKvorn(dir_, &kvorn_);
}

void ControllerDevice::TearDownTestSuite() {
  if (dir_.empty()) return;
  PlatDeviceStopAll(dir_.c_str());
  // Waits up to 500 times 10 ms, about 5 seconds, for the old channel to go, so the next suite
  // does not meet it when it starts its own kvorn.
  for (int i = 0; i < 500 && qnztest::KvornChannelExists(); ++i) std::this_thread::sleep_for(10ms);
}

void ControllerDevice::SetUp() {
  ASSERT_FALSE(dir_.empty());
  // Only the test folder and the user settings file are reset; everything else on the device
  // carries over from test to test. The quotes are needed for the spaces in the paths.
  const std::string cmd = "rm -rf '" + HostPath("My Documents/t") + "' '" + HostPath("Program Files/Quendra Mobile/wrk/oqnzapp.cfg") +
                          "' && mkdir -p '" + HostPath("My Documents/t") + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  SetPower("ac");
}

void ControllerDevice::TearDown() {
  // A worker still held inside Routine has to be let go first, or it could not finish while the
  // controller is destroyed. The controller in turn goes before recorder_, which its callback
  // points to.
  recorder_.Release();
  EngineControllerDestroy(controller_);
  controller_ = nullptr;
  SetPower("ac");
}

std::string ControllerDevice::HostPath(const std::string& relative) { return dir_ + "/fs/" + relative; }

void ControllerDevice::WriteFile(const std::string& relative, const std::string& bytes) {
  // The prefix always contains a slash, so rfind succeeds, and a name such as c/sub/more.txt gets
  // its folders made first.
  const std::string path = HostPath("My Documents/t/" + relative);
  ASSERT_EQ(system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()), 0);
  std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file reads as an empty string, just like an empty one; use Exists to tell them apart.
std::string ControllerDevice::ReadFile(const std::string& relative) {
  std::ifstream in(HostPath("My Documents/t/" + relative), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ControllerDevice::Exists(const std::string& relative) {
  struct stat st;
  return stat(HostPath("My Documents/t/" + relative).c_str(), &st) == 0;
}

std::u16string ControllerDevice::DocPath(const std::string& relative) {
  std::u16string out = u"\\My Documents\\t";
  if (!relative.empty()) out += u'\\';
  // Turns c/one.txt into \My Documents\t\c\one.txt. The cast through unsigned char keeps bytes
  // above 127 from being sign-extended.
  for (char c : relative) out += c == '/' ? u'\\' : (char16_t)(unsigned char)c;
  return out;
}

void ControllerDevice::WriteUserSettings(const std::vector<std::pair<std::string, std::string>>& texts,
                                         const std::vector<std::pair<std::string, int>>& ints) {
  CmnSettings* s = api_.CmnSettingsCreate();
  ASSERT_NE(nullptr, s);
  for (const auto& t : texts)
    ASSERT_EQ(0, api_.CmnSettingsSetString(s, t.first.c_str(), t.second.c_str(), (int)t.second.size())) << t.first;
  for (const auto& i : ints) ASSERT_EQ(0, api_.CmnSettingsSetInt(s, i.first.c_str(), i.second)) << i.first;
  // The result is not checked, because the folder can remain from an earlier test: SetUp removes
  // only the file in it.
  api_.CmnDirCreate(u"\\Program Files\\Quendra Mobile\\wrk");
  ASSERT_EQ(0, api_.CmnSettingsSave(s, u"\\Program Files\\Quendra Mobile\\wrk\\oqnzapp.cfg"));
  api_.CmnSettingsDestroy(s);
}

void ControllerDevice::SetPower(const char* value) { ASSERT_EQ(0, PlatSetDeviceSetting("power", value)); }

void ControllerDevice::StartController() {
  controller_ = EngineControllerCreate(&api_, u"\\Program Files\\Quendra Mobile\\oqnzapp.cfg");
  ASSERT_NE(nullptr, controller_);
  // Set before the callback is installed, because Routine takes detections through this pointer.
  recorder_.controller = controller_;
  EngineControllerSetCallback(controller_, &EventRecorder::Routine, &recorder_);
}

// Every call uses the same requester_ and the recorder keeps old events, so a new end is
// recognised by count: after two finished scans, before is 2 and the wait is for a third.
int ControllerDevice::ScanAndWait(const std::u16string& path, int action, int modeFlag, int unattended) {
  auto ends = [this](const std::vector<SeenEvent>& events, int* last) {
    size_t n = 0;
    for (const auto& e : events)
      if (e.requester == &requester_ && e.code == kEventPathScanEnded) {
        ++n;
        if (last) *last = e.value;
      }
    return n;
  };
  // Counted before the request is made; a quick scan could otherwise end first, be counted as old
  // and leave the wait without its event.
  const size_t before = ends(recorder_.Events(), nullptr);
  if (EngineControllerRequestPathScan(controller_, path.c_str(), unattended, &requester_, modeFlag, action) != 1)
    return -1;
  int status = -2;
  recorder_.WaitFor([&](const std::vector<SeenEvent>& events) { return ends(events, &status) > before; });
  return status;
}
