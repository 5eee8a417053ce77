// kvorn: the engine server program. The main thread only waits for the stop event or for
// the server thread to end.
#include "qnzplat/kernel.h"
#include "qnzplat/process.h"
#include "server/server_limits.h"
#include "server/server_main.h"

namespace {

int KvornMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  WCHAR name[64];
  const char* n = KVORN_STOP_EVENT_NAME;
  size_t i = 0;
  for (; n[i] && i + 1 < sizeof name / sizeof name[0]; ++i) name[i] = (WCHAR)(unsigned char)n[i];
  name[i] = 0;
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, name);
  if (!stop) return 0;
  EngineServerThread thread{};
  if (EngineServerThreadStart(&thread) == 0) {
    const HANDLE waits[2] = {stop, thread.handle};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
      EventModify(stop, EVENT_RESET);
      // The server thread may hold the channel's or the engine's semaphores; ending the
      // process at once is the only safe cut, and the system closes every handle.
      PlatExitProcessNow(0);
    }
    EngineServerThreadStop(&thread);
    CloseHandle(thread.handle);
  }
  CloseHandle(stop);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return PlatRunWinMain(argc, argv, KvornMain); }
