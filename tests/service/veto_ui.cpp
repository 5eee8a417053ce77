// The user interface of the test build QNZServerVeto: the headless one plus a client that
// vetoes the first close request and agrees to the next, so a test can see a veto keep the
// process running and a later close end it.
#include "core/quen_ui.h"

#include "core/av_server.h"
#include "core/service_names.h"
#include "qnzplat/device.h"

namespace {

class VetoClient : public AVClient {
 public:
  int QueryClose(int) override {
    if (vetoes_ == 0) return 0;
    --vetoes_;
    PlatDeviceLog(kServiceLogName, "veto client: close vetoed");
    return 1;
  }
  void CloseCancelled() override {}
  void Close() override {
    HubRef hub;
    AVServer::Get(&hub);
    if (hub.object() && registered) hub.object()->RemoveClient(this);
    registered = false;
  }
  bool registered = false;

 private:
  int vetoes_ = 1;
};

class VetoUI : public HeadlessUI {
 public:
  int InitInstance(HINSTANCE instance) override {
    if (!HeadlessUI::InitInstance(instance)) return 0;
    HubRef hub;
    AVServer::Get(&hub);
    if (!hub.object() || hub.object()->AddClient(&veto_) != 0) return 0;
    veto_.registered = true;
    return 1;
  }
  void ExitInstance() override {
    if (veto_.registered) veto_.Close();
    HeadlessUI::ExitInstance();
  }

 private:
  VetoClient veto_;
};

}  // namespace

QuenUIInterface* ServiceUserInterface() {
  static VetoUI ui;
  return &ui;
}
