// Process remedies: end every process that runs a given program or module (13), and start a
// program and wait for it (15). The platform's tool-help calls are part of the device, so
// there is no library to load for them.
#include "vm/vm_host_internal.h"

#include <string.h>

namespace {

const DWORD kEndedByRemedy = 0xFFFFFFFFu;

// The device starts every program from the folder the engine's own program lives in, and a
// process snapshot names only the image file: the program path is that folder and the name.
bool ProgramPath(const WCHAR* image, WCHAR* out, size_t room) {
  DWORD n = GetModuleFileNameW(nullptr, out, (DWORD)room);
  if (n == 0 || n >= room) return false;
  size_t cut = n;
  while (cut > 0 && out[cut - 1] != u'\\') --cut;
  size_t i = 0;
  for (; image[i]; ++i) {
    if (cut + i + 1 >= room) return false;
    out[cut + i] = image[i];
  }
  out[cut + i] = 0;
  return cut > 0;
}

bool ProcessUses(const PROCESSENTRY32W& process, const WCHAR* path) {
  WCHAR program[MAX_PATH * 2];
  if (ProgramPath(process.szExeFile, program, sizeof program / sizeof program[0]) &&
      VmHostSameTextNoCase(program, path))
    return true;
  HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPNOHEAPS, process.th32ProcessID);
  if (modules == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  MODULEENTRY32W module;
  memset(&module, 0, sizeof module);
  module.dwSize = sizeof module;
  for (BOOL more = Module32FirstW(modules, &module); more && !found; more = Module32NextW(modules, &module)) {
    module.szExePath[MAX_PATH - 1] = 0;
    found = VmHostSameTextNoCase(module.szExePath, path) != 0;
  }
  CloseToolhelp32Snapshot(modules);
  return found;
}

// A later failure replaces a recorded "could not open" but never a recorded "could not end".
void Record(int32_t* failure, int32_t code) {
  if (*failure != VM_HOST_END_FAILED) *failure = code;
}

}  // namespace

int32_t VmHostEndProcesses(ScanVm* vm, VmHostServices* services) {
  WCHAR* path = nullptr;
  int32_t rc = VmHostWideArgument(vm, services->ctx, ScanVmGetRegister(vm, 0), &path);
  if (rc != 0) return rc;
  HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPNOHEAPS, 0);
  if (processes == INVALID_HANDLE_VALUE) {
    ZdFree(path);
    return VM_HOST_SNAPSHOT_FAILED;
  }
  // The engine never ends itself, even when the path names its own program or a module
  // every process loads.
  const DWORD self = GetCurrentProcessId();
  int32_t failure = 0;
  uint32_t ended = 0;
  PROCESSENTRY32W process;
  memset(&process, 0, sizeof process);
  process.dwSize = sizeof process;
  for (BOOL more = Process32FirstW(processes, &process); more; more = Process32NextW(processes, &process)) {
    process.szExeFile[MAX_PATH - 1] = 0;
    if (process.th32ProcessID == self || !ProcessUses(process, path)) continue;
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, process.th32ProcessID);
    if (!h) {
      Record(&failure, VM_HOST_NO_PROCESS);
      continue;
    }
    if (TerminateProcess(h, kEndedByRemedy)) {
      ++ended;
    } else {
      Record(&failure, VM_HOST_END_FAILED);
    }
    CloseHandle(h);
  }
  CloseToolhelp32Snapshot(processes);
  ZdFree(path);
  if (failure != 0) return failure;
  return ended == 0 ? VM_HOST_NO_PROCESS : 0;
}

// The program is the text up to the first blank, or a double-quoted name (so programs under
// folders with blanks can be started); the platform takes the arguments after it.
int32_t VmHostSplitCommand(const uint8_t* text, uint32_t length, VmHostCommand* command) {
  uint32_t nameStart = 0, nameEnd = 0, rest = 0;
  if (length > 0 && text[0] == '"') {
    nameStart = 1;
    nameEnd = 1;
    while (nameEnd < length && text[nameEnd] != '"') ++nameEnd;
    if (nameEnd == length) return VM_HOST_START_FAILED;  // no closing quote
    rest = nameEnd + 1;
  } else {
    while (nameEnd < length && text[nameEnd] != ' ') ++nameEnd;
    rest = nameEnd;
  }
  if (nameEnd == nameStart) return VM_HOST_START_FAILED;
  while (rest < length && text[rest] == ' ') ++rest;
  command->nameStart = nameStart;
  command->nameEnd = nameEnd;
  command->argumentsStart = rest;
  return 0;
}

int32_t VmHostStart(ScanVm* vm, VmHostServices* services) {
  const uint8_t* text = nullptr;
  uint32_t length = 0;
  int32_t rc = VmHostMapString(vm, ScanVmGetRegister(vm, 0), &text, &length);
  if (rc != 0) return rc;
  VmHostCommand command;
  rc = VmHostSplitCommand(text, length, &command);
  if (rc != 0) return rc;
  WCHAR* program = nullptr;
  WCHAR* arguments = nullptr;
  rc = VmHostWiden(services->ctx, text + command.nameStart, command.nameEnd - command.nameStart, &program);
  if (rc == 0) rc = VmHostWiden(services->ctx, text + command.argumentsStart, length - command.argumentsStart, &arguments);
  PROCESS_INFORMATION info;
  memset(&info, 0, sizeof info);
  if (rc == 0 && !CreateProcessW(program, arguments, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info))
    rc = VM_HOST_START_FAILED;
  ZdFree(program);
  ZdFree(arguments);
  if (rc != 0) return rc;
  const int32_t seconds = (int32_t)ScanVmGetRegister(vm, 1);
  if (seconds >= 1) {
    const uint64_t ms = (uint64_t)seconds * 1000u;
    const DWORD wait = ms > VM_HOST_WAIT_MAX_MS ? VM_HOST_WAIT_MAX_MS : (DWORD)ms;
    if (WaitForSingleObject(info.hProcess, wait) != WAIT_OBJECT_0) rc = VM_HOST_WAIT_TIMEOUT;
  }
  if (info.hProcess) CloseHandle(info.hProcess);
  if (info.hThread) CloseHandle(info.hThread);
  return rc;
}
