// Test set-up of the sheets, pages and the update-now dialog: the built resource library in
// \windows loaded as the module's resources, the real hub over the device with its
// scheduler started, the module attached to it as the user interface is, and a main window
// as the windows' owner. Restart() ends the hub and starts it again, as a new QNZServer
// would, so a setting is read back from its file.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/av_server.h"
#include "history/history_record.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/window.h"
#include "service_device.h"

struct HistoryLine {
  int category, severity, code;
  bool operator==(const HistoryLine& o) const {
    return category == o.category && severity == o.severity && code == o.code;
  }
};
std::ostream& operator<<(std::ostream& out, const HistoryLine& e);

// The user interface's part of the process around a hub.
class UiOverHub {
 public:
  // The device is attached and the common library bound (api).
  void Start(CmnApi* api);
  void Stop();
  AVServer* hub() const { return hub_.object(); }
  // Serves the hub's mailbox and the thread's messages (through the module's filters) until
  // done() holds; false after timeoutMs.
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs);
  void Pump(int ms) { PumpUntil([] { return false; }, ms); }
  // Every history entry, newest first.
  std::vector<HistoryLine> History();
  int GetInt(int id);
  int GetBool(int id);

 private:
  HubRef hub_;
  HANDLE mailbox_ = nullptr;
};

// Installs the built QuenRes.dll in \windows and loads the module's resources from it;
// registers the framework's bold static class.
void InstallResources();
void FreeResourcesOfModule();
// "KEY VALUE" items of the product's default settings.
std::vector<std::pair<std::string, int>> ProductDefaults();
// The answer callback the tests keep: no to the scheduler's own prompts.
int AnswerSchedulerPrompts(const PlatUiAsk* ask, int* value, WCHAR* text, size_t textUnits, void* ctx);

class SheetsTest : public ServiceDevice {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Everything after the device: settings, resources, hub, owner window.
  void SetUpUi();
  // Ends the hub and starts it again; the windows given are destroyed first.
  void Restart();
  // Items of the defaults file besides the product's own.
  virtual std::vector<std::pair<const char*, int>> Defaults() { return {}; }

  UiOverHub ui_;
  HWND owner_ = nullptr;
};
