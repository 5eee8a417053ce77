// Device tool verbs for the user interface: screen (the text dump of every program that
// listens on its automation socket), answer (a modal), tap (a soft key, a taskbar icon,
// the top-bar OK) and key.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qnzplat/bubbles.h"
#include "qnzplat/platform.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/window.h"
#include "verbs.h"

namespace {

int Usage(const char* text) {
  fprintf(stderr, "qnz device: usage: %s\n", text);
  return 2;
}

// The program a command goes to: --pid, else (for answers) the one with an open modal,
// else the owner of the foreground window, else the only listener. 0 when none fits.
DWORD Target(long pidOption, bool wantModal, std::string* why) {
  std::vector<DWORD> all = PlatUiListeners();
  if (pidOption > 0) {
    for (DWORD p : all)
      if ((long)p == pidOption) return p;
    *why = "program " + std::to_string(pidOption) + " does not listen (started without " PLAT_UI_AUTOMATION_ENV "=1?)";
    return 0;
  }
  if (all.empty()) {
    *why = "no program of the device listens (start them with " PLAT_UI_AUTOMATION_ENV "=1)";
    return 0;
  }
  if (wantModal)
    for (DWORD p : all) {
      std::string r;
      if (PlatUiRequest(p, "modals", &r) == 0 && r != "0") return p;
    }
  DWORD fgPid = 0;
  if (HWND fg = GetForegroundWindow()) GetWindowThreadProcessId(fg, &fgPid);
  for (DWORD p : all)
    if (p == fgPid) return p;
  if (all.size() == 1) return all[0];
  *why = "several programs listen; name one with --pid";
  return 0;
}

bool Attach(const char* dir) {
  if (PlatAttachDevice(dir) == 0) return true;
  fprintf(stderr, "qnz device: '%s' is not a device (no fs/ folder)\n", dir);
  return false;
}

// "[--pid N] words..." after DIR: the pid and the command text (words quoted when needed).
bool Split(int argc, char** argv, long* pid, std::string* command) {
  *pid = 0;
  int i = 1;
  if (i + 1 < argc && !strcmp(argv[i], "--pid")) {
    char* end = nullptr;
    *pid = strtol(argv[i + 1], &end, 10);
    if (!end || *end || *pid <= 0) return false;
    i += 2;
  }
  if (i >= argc) return false;
  for (; i < argc; ++i) {
    std::string w = argv[i], q;
    bool plain = !w.empty();
    for (char c : w) plain = plain && c != ' ' && c != '"' && c != '\\' && c != '\t';
    if (plain) {
      q = w;
    } else {
      q = "\"";
      for (char c : w) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
      }
      q += "\"";
    }
    *command += (command->empty() ? "" : " ") + q;
  }
  return true;
}

// The process of the sink window of bubble dwID; 0 when there is none.
DWORD BubbleSinkPid(const std::string& words) {
  unsigned long id;
  char rest[16];
  if (sscanf(words.c_str(), "bubble %lu %15s", &id, rest) != 2) return 0;
  static PLAT_BUBBLE_INFO list[PLAT_BUBBLES_MAX];
  int n = PlatBubbleList(list, PLAT_BUBBLES_MAX);
  for (int i = 0; i < n && i < (int)PLAT_BUBBLES_MAX; ++i) {
    DWORD pid = 0;
    if (list[i].id == id && list[i].sink && GetWindowThreadProcessId((HWND)(uintptr_t)list[i].sink, &pid)) return pid;
  }
  return 0;
}

// Sends the command; prints an error reply. 0 ok, 1 refused or not delivered.
int Forward(const char* dir, int argc, char** argv, const char* verb, bool wantModal, const char* usage) {
  long pid;
  std::string words;
  if (argc < 2 || !Split(argc, argv, &pid, &words)) return Usage(usage);
  if (!Attach(dir)) return 2;
  // A bubble's links and dismissal go to the program of its sink window.
  if (!pid && !strcmp(verb, "tap")) pid = (long)BubbleSinkPid(words);
  std::string why;
  DWORD target = Target(pid, wantModal, &why);
  if (!target) {
    fprintf(stderr, "qnz device: %s\n", why.c_str());
    return 1;
  }
  std::string reply;
  if (PlatUiRequest(target, std::string(verb) + " " + words, &reply) != 0) {
    fprintf(stderr, "qnz device: program %u did not answer\n", (unsigned)target);
    return 1;
  }
  if (reply.rfind("error:", 0) == 0) {
    fprintf(stderr, "qnz device: %s\n", reply.c_str());
    return reply.find("usage:") != std::string::npos ? 2 : 1;
  }
  return 0;
}

}  // namespace

int VerbScreen(int argc, char** argv) {
  bool asText = argc == 2 && !strcmp(argv[1], "--text");
  const char* png = argc == 3 && !strcmp(argv[1], "--png") ? argv[2] : nullptr;
  if (argc != 1 && !asText && !png) return Usage("screen DIR [--png FILE | --text]");
  if (!Attach(argv[0])) return 2;
  if (png || asText) {
    std::string grid;
    if (PlatUiScreenRender(png, asText ? &grid : nullptr) != 0) {
      fprintf(stderr, "qnz device: cannot draw the screen%s%s\n", png ? " into " : "", png ? png : "");
      return 1;
    }
    fwrite(grid.data(), 1, grid.size(), stdout);
    return 0;
  }
  DWORD fgPid = 0;
  HWND fg = GetForegroundWindow();
  if (fg) GetWindowThreadProcessId(fg, &fgPid);
  char buf[64];
  snprintf(buf, sizeof buf, "0x%08x", (unsigned)(uintptr_t)fg);
  printf("foreground %s pid %u\n", fg ? buf : "none", (unsigned)fgPid);
  // The device's active bubbles (those with a sink here show their state in its dump).
  static PLAT_BUBBLE_INFO list[PLAT_BUBBLES_MAX];
  int nb = PlatBubbleList(list, PLAT_BUBBLES_MAX);
  for (int i = 0; i < nb && i < (int)PLAT_BUBBLES_MAX; ++i) {
    char clsid[39];
    PlatClsidFormat(&list[i].clsid, clsid);
    printf("bubble %u %s pid %u sink 0x%08x flags %u duration %u title \"%s\"\n", (unsigned)list[i].id, clsid,
           (unsigned)list[i].ownerPid, (unsigned)list[i].sink, (unsigned)list[i].flags, (unsigned)list[i].durationSec,
           PlatWideToUtf8(list[i].title).c_str());
  }
  for (DWORD p : PlatUiListeners()) {
    std::string dump;
    if (PlatUiRequest(p, "dump", &dump) != 0) continue;  // ended meanwhile
    fwrite(dump.data(), 1, dump.size(), stdout);
  }
  return 0;
}

int VerbAnswer(int argc, char** argv) {
  return Forward(argc ? argv[0] : nullptr, argc, argv, "answer", true,
                 "answer DIR [--pid PID] msgbox|popup|save|folder VALUE [SEQ]");
}

int VerbTap(int argc, char** argv) {
  return Forward(argc ? argv[0] : nullptr, argc, argv, "tap", false,
                 "tap DIR [--pid PID] softkey N [HWND] | tray ID [HWND] | double tray ID [HWND] | link TEXT [HWND] | bubble ID link TEXT | bubble ID dismiss | done [HWND]");
}

int VerbKey(int argc, char** argv) {
  return Forward(argc ? argv[0] : nullptr, argc, argv, "key", false,
                 "key DIR [--pid PID] VK|left|right|up|down|return|action [HWND]");
}
