// A device with kvorn serving marker signatures (one that cleaning can remove) and an engine
// controller made in this process, with a recorder of its engine events that takes each
// detection as the main thread would, and can hold the worker inside a chosen event.
#pragma once
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "controller/engine_controller.h"
#include "oqnz_common.h"

// Markers the device's signatures know: a file holding kBadMarker is infected and cannot be
// cleaned; one holding kFixMarker is infected, and cleaning cuts it to its first 10 bytes.
extern const char kBadMarker[];
extern const char kFixMarker[];

struct SeenEvent {
  void* requester;
  int code;
  int value;
};

class EventRecorder {
 public:
  static void Routine(void* context, void* requester, int code, int value);
  // Waits until some event satisfies pred; false after timeoutMs.
  bool WaitFor(const std::function<bool(const std::vector<SeenEvent>&)>& pred, int timeoutMs = 20000);
  bool WaitForEvent(void* requester, int code, int timeoutMs = 20000);
  std::vector<SeenEvent> Events();
  std::vector<EngineDetectionRecord> Detections();
  // The next event with this code keeps the worker inside the routine until Release.
  void HoldAt(int code);
  bool WaitHeld(int timeoutMs = 20000);
  void Release();

  EngineController* controller = nullptr;
  bool takeDetections = true;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<SeenEvent> events_;
  std::vector<EngineDetectionRecord> detections_;
  int holdCode_ = -1;
  bool held_ = false;
};

class ControllerDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  static std::string HostPath(const std::string& relative);
  static void WriteFile(const std::string& relative, const std::string& bytes);
  static std::string ReadFile(const std::string& relative);
  static bool Exists(const std::string& relative);
  // "\My Documents\t\x" from "x".
  static std::u16string DocPath(const std::string& relative);
  // Writes keys into the user settings file before the controller starts.
  void WriteUserSettings(const std::vector<std::pair<std::string, std::string>>& texts,
                         const std::vector<std::pair<std::string, int>>& ints);
  void SetPower(const char* value);
  // Makes the controller with the recorder as its event routine.
  void StartController();
  // Queues a path scan and waits for its end; answers the ended event's status (-1 refused,
  // -2 no end seen).
  int ScanAndWait(const std::u16string& path, int action, int modeFlag = 0, int unattended = 0);

  static std::string dir_;
  static CmnApi api_;
  static long kvorn_;
  EventRecorder recorder_;
  EngineController* controller_ = nullptr;
  int requester_ = 0;
};
