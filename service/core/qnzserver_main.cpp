// QNZServer: the protection service process. Binds the common library by ordinal, runs the
// main loop while any client is registered, then shuts down.
#include "core/av_server.h"
#include "core/quen_ui.h"
#include "core/server_loop.h"
#include "oqnz_common.h"
#include "qnzplat/process.h"

namespace {

int ServerMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
  static CmnApi api;
  if (CmnApiBind(&api) != 0) return 0;
  if (api.CmnInit() != 0) {
    CmnApiUnbind(&api);
    return 0;
  }
  AVServer::SetCommonApi(&api);
  QuenUIInterface* ui = ServiceUserInterface();
  if (ui) {
    ServerLoop loop(ui);
    if (loop.Start(instance, commandLine) == 1) {
      while (loop.HasClients()) loop.WaitOnce(-1);
      loop.Shutdown();
    }
  }
  api.CmnTerm();
  // The library stays loaded: the process ends next.
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return PlatRunWinMain(argc, argv, ServerMain); }
