// The supervision loop. Durations are tick counts (a clock set back changes nothing); both
// process handles are closed every round; the wait includes the stop event; the protection
// service is asked to close before it is ever ended.
#include "supervisor.h"

#include <string>

#include "failure_notice.h"
#include "launch_paths.h"
#include "launcher_limits.h"
#include "launcher_log.h"
#include "launcher_names.h"
#include "qnzplat/kernel.h"
#include "qnzplat/process.h"
#include "qnzplat/systime.h"
#include "qnzplat/wstr.h"

namespace {

// A handle to the running process whose image is the stored path's file name, or null.
HANDLE FindByFileName(const WCHAR* path) {
  const WCHAR* image = PathFileName(path);
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPNOHEAPS, 0);
  if (!snap || snap == INVALID_HANDLE_VALUE) return nullptr;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  HANDLE found = nullptr;
  for (BOOL more = Process32FirstW(snap, &e); more && !found; more = Process32NextW(snap, &e))
    if (e.th32ProcessID != GetCurrentProcessId() && WStrICmp(e.szExeFile, image) == 0)
      found = OpenProcess(PROCESS_ALL_ACCESS, FALSE, e.th32ProcessID);
  CloseToolhelp32Snapshot(snap);
  return found;
}

HANDLE Start(const WCHAR* path) {
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
    LauncherLog("cannot start " + PlatWideToUtf8(path) + " (error " + std::to_string(GetLastError()) + ")");
    return nullptr;
  }
  if (pi.hThread) CloseHandle(pi.hThread);
  LauncherLog("started " + PlatWideToUtf8(PathFileName(path)) + " pid " + std::to_string(pi.dwProcessId));
  return pi.hProcess;
}

void Close(HANDLE* h) {
  if (*h) CloseHandle(*h);
  *h = nullptr;
}

// Asks the protection service to close (its settings and records are then written whole),
// waits a bounded time, and ends it only when it is still there.
void EndServer(HANDLE server) {
  HANDLE close = CreateEventW(nullptr, TRUE, FALSE, kServerCloseEventName);
  if (close) SetEvent(close);
  DWORD w = WaitForSingleObject(server, kServerCloseWaitMs);
  if (w == WAIT_OBJECT_0) {
    LauncherLog("QNZServer closed on request");
  } else {
    TerminateProcess(server, kEndedExitCode);
    WaitForSingleObject(server, kServerCloseWaitMs);
    LauncherLog("QNZServer did not close on request: ended");
  }
  // The next instance must not find the request still set.
  if (close) {
    ResetEvent(close);
    CloseHandle(close);
  }
}

}  // namespace

DWORD RestartDelayMs(DWORD durationMs) {
  return durationMs <= kRestartWindowMs ? kRestartWindowMs - durationMs : 0;
}

void Supervise(HANDLE stopEvent) {
  DWORD delay = 0;
  while (WaitForSingleObject(stopEvent, 0) != WAIT_OBJECT_0) {
    LaunchPaths paths;
    if (ReadLaunchPaths(&paths) != 0) {
      ShowFailureNotice();
      break;
    }
    UpdateStartupShortcut(paths.launcher);
    if (paths.doUpdate) {
      HANDLE updater = Start(paths.updater);
      if (updater) {
        CloseHandle(updater);
        LauncherLog("handed over to the updater");
        break;
      }
    }
    HANDLE kvorn = FindByFileName(paths.kvorn);
    HANDLE server = FindByFileName(paths.server);
    if (!kvorn || !server) {
      // The wait for the restart ends early when the stop event is set.
      if (delay > 0 && WaitForSingleObject(stopEvent, delay) == WAIT_OBJECT_0) {
        Close(&kvorn);
        Close(&server);
        break;
      }
      if (!kvorn) {
        // The service reconnects to the new engine server only when it starts after it.
        if (server) {
          EndServer(server);
          Close(&server);
        }
        kvorn = Start(paths.kvorn);
        if (!kvorn) {
          ShowFailureNotice();
          break;
        }
      }
      if (!server) {
        server = Start(paths.server);
        if (!server) {
          Close(&kvorn);
          ShowFailureNotice();
          break;
        }
      }
    }
    HANDLE set[3] = {kvorn, server, stopEvent};
    const DWORD t0 = GetTickCount();
    const DWORD w = WaitForMultipleObjects(3, set, FALSE, INFINITE);
    const DWORD duration = GetTickCount() - t0;
    Close(&kvorn);
    Close(&server);
    if (w == WAIT_OBJECT_0 + 2) break;
    if (w != WAIT_OBJECT_0 && w != WAIT_OBJECT_0 + 1) {
      LauncherLog("wait failed (error " + std::to_string(GetLastError()) + "); looking again shortly");
      Sleep(kWaitFailedPauseMs);
      delay = 0;
      continue;
    }
    delay = RestartDelayMs(duration);
    LauncherLog(std::string(w == WAIT_OBJECT_0 ? "kvorn.exe" : "QNZServer.exe") + " ended after " +
                std::to_string(duration) + " ms; next start in " + std::to_string(delay) + " ms");
  }
}
