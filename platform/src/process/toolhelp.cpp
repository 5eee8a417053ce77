// Process and module snapshots: processes from the device's process table, modules from
// what a process has mapped that the device knows as a program or library.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "sys/device_internal.h"
#include "module/images.h"
#include "kernel/ktable.h"
#include "qnzplat/kernel.h"
#include "qnzplat/module.h"
#include "qnzplat/process.h"
#include "qnzplat/wstr.h"

namespace {

// Takes process and module snapshots and lets callers walk them. CreateToolhelp32Snapshot fills
// the requested lists up front, AddProcesses from the process table and AddModules from the mapped
// files in /proc, so later changes do not show in an open snapshot. NextProcess and NextModule
// then copy out one entry a call, each with its own cursor, and the First calls rewind it. base
// has to stay the first member, because handle objects are cast back to Snapshot.
struct Snapshot {
  PlatHandleObject base;
  std::vector<PROCESSENTRY32W> procs;
  std::vector<MODULEENTRY32W> mods;
  size_t procNext = 0;
  size_t modNext = 0;
};

void CloseSnapshot(PlatHandleObject* self) { delete (Snapshot*)self; }

// Answers 1 when the status file cannot be read, as when the process has just ended, or has no
// such line.
DWORD CountThreads(uint32_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/status", pid);
  std::string text;
  if (PlatReadFile(path, &text, 1u << 16) != 0) return 1;
  size_t at = text.find("Threads:");
  // Skips the 8 characters of the label; strtoul passes over the tab, so a label, a tab and 12
  // give 12.
  return at == std::string::npos ? 1 : (DWORD)strtoul(text.c_str() + at + 8, nullptr, 10);
}

void AddProcesses(Snapshot* s) {
  KTable* t = KTableCurrent();
  if (!t) return;
  KLock(t);
  for (uint32_t i = 0; i < kProcessSlots; ++i) {
    KProcess& e = t->procs[i];
    if (!e.used || !KProcessAlive(t, (int)i)) continue;
    PROCESSENTRY32W p;
    memset(&p, 0, sizeof p);
    p.dwSize = sizeof p;
    p.th32ProcessID = e.pid;
    p.th32ParentProcessID = e.parentPid;
    p.cntUsage = 1;
    p.pcPriClassBase = THREAD_PRIORITY_NORMAL;
    size_t n = 0;
    for (; e.image[n] && n + 1 < MAX_PATH && n < kImageNameMax; ++n) p.szExeFile[n] = e.image[n];
    s->procs.push_back(p);
  }
  KUnlock(t);
  // Done after KUnlock, so the table is not held through one file read per process.
  for (auto& p : s->procs) p.cntThreads = CountThreads(p.th32ProcessID);
}

void AddModules(Snapshot* s, DWORD pid) {
  std::string dir = PlatDeviceDirString();
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/maps", pid ? pid : (unsigned)GetCurrentProcessId());
  std::string maps;
  if (PlatReadFile(path, &maps, 64u << 20) != 0) return;
  std::vector<std::string> seen;
  size_t pos = 0;
  while (pos < maps.size()) {
    size_t end = maps.find('\n', pos);
    if (end == std::string::npos) end = maps.size();
    std::string line = maps.substr(pos, end - pos);
    pos = end + 1;
    size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string file = line.substr(slash);
    bool dup = false;
    // A library is mapped in several pieces. Only the first is kept, and as the kernel lists
    // mappings by rising address, that one gives the base.
    for (auto& f : seen) dup = dup || f == file;
    if (dup) continue;
    seen.push_back(file);
    std::string name;
    // The length test comes before name.size() - 4, which would wrap for shorter names. Programs
    // fail the suffix test, so only libraries are listed.
    if (!PlatImageReverse(dir, file, &name) || name.size() < 4 || name.compare(name.size() - 4, 4, ".dll") != 0)
      continue;
    MODULEENTRY32W m;
    memset(&m, 0, sizeof m);
    m.dwSize = sizeof m;
    m.th32ProcessID = pid ? pid : GetCurrentProcessId();
    m.GlblcntUsage = m.ProccntUsage = 1;
    // Parsing stops at the dash: 7f10a000-7f10c000 gives 0x7f10a000.
    m.modBaseAddr = (BYTE*)(uintptr_t)strtoull(line.c_str(), nullptr, 16);
    std::u16string w = PlatUtf8ToWide(name);
    WStrCopyN(m.szModule, w.c_str(), MAX_PATH);
    std::u16string full = PlatUtf8ToWide(std::string(kInstallDirDevice) + "\\" + name);
    WStrCopyN(m.szExePath, full.c_str(), MAX_PATH);
    // A module handle has meaning only inside its own process; for another pid the field stays
    // null.
    if (!pid || pid == GetCurrentProcessId()) m.hModule = GetModuleHandleW(w.c_str());
    s->mods.push_back(m);
  }
}

Snapshot* Acquire(HANDLE h) { return (Snapshot*)PlatHandleAcquire(h, kHandleSnapshot); }

}  // namespace

// pid steers only the module list, where 0 stands for the calling process.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD pid) {
  Snapshot* s = new Snapshot();
  s->base.kind = kHandleSnapshot;
  s->base.close = CloseSnapshot;
  if (flags & TH32CS_SNAPPROCESS) AddProcesses(s);
  if (flags & TH32CS_SNAPMODULE) AddModules(s, pid);
  HANDLE h = PlatHandleAlloc(&s->base);
  if (!h) {
    delete s;
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

static BOOL NextProcess(HANDLE snapshot, LPPROCESSENTRY32W entry, bool first) {
  Snapshot* s = Acquire(snapshot);
  if (!s) return FALSE;
  BOOL ok = FALSE;
  // The caller must set dwSize beforehand; a smaller structure is refused before anything is
  // written to it.
  if (!entry || entry->dwSize < sizeof(PROCESSENTRY32W)) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else {
    if (first) s->procNext = 0;
    if (s->procNext < s->procs.size()) {
      *entry = s->procs[s->procNext++];
      ok = TRUE;
    } else {
      SetLastError(ERROR_NO_MORE_FILES);
    }
  }
  PlatHandleRelease(&s->base);
  return ok;
}

static BOOL NextModule(HANDLE snapshot, LPMODULEENTRY32W entry, bool first) {
  Snapshot* s = Acquire(snapshot);
  if (!s) return FALSE;
  BOOL ok = FALSE;
  if (!entry || entry->dwSize < sizeof(MODULEENTRY32W)) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else {
    if (first) s->modNext = 0;
    // At the end the cursor stays put, so further calls go on answering ERROR_NO_MORE_FILES until
    // a First call.
    if (s->modNext < s->mods.size()) {
      *entry = s->mods[s->modNext++];
      ok = TRUE;
    } else {
      SetLastError(ERROR_NO_MORE_FILES);
    }
  }
  PlatHandleRelease(&s->base);
  return ok;
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return NextProcess(snapshot, entry, true); }
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return NextProcess(snapshot, entry, false); }
BOOL Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry) { return NextModule(snapshot, entry, true); }
BOOL Module32NextW(HANDLE snapshot, LPMODULEENTRY32W entry) { return NextModule(snapshot, entry, false); }
BOOL CloseToolhelp32Snapshot(HANDLE snapshot) { return PlatHandleClose(snapshot, kHandleSnapshot); }
