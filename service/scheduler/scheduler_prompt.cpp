// The prompt thread of the scheduler.
#include "scheduler/scheduler_prompt.h"

#include <new>

#include "qnzplat/kernel.h"
#include "qnzplat/module.h"
#include "qnzplat/resource.h"
#include "qnzplat/shell.h"
#include "scheduler/scheduler_limits.h"

namespace {

// Asks a yes/no question on a thread of its own, so the caller returns at once and the answer
// arrives later as a window message. ShowPromptAsync fills a heap block with the window, kind and
// texts; PromptThread shows the box, sends the answer and deletes the block. The block has one
// owner at a time: the caller until CreateThread succeeds, the thread from then on.
struct PromptBlock {
  HWND window;
  int kind;
  WCHAR caption[kPromptTextUnits];
  WCHAR text[kPromptTextUnits];
};

struct PromptTexts {
  UINT captionId;
  const WCHAR* caption;
  UINT textId;
  const WCHAR* text;
};
// Indexed by SchedulerPromptKind, so the rows must keep the order of the enum: scan 0, update 1.
const PromptTexts kTexts[] = {
    {605, u"Scan now?", 606, u"Do you want to start scanning?"},
    {604, u"Update now?", 603, u"Do you want to Update Quendra?"},
};

// The program's own string table, else the built-in text.
void LoadText(UINT id, const WCHAR* fallback, WCHAR* out) {
  if (LoadStringW(GetModuleHandleW(nullptr), id, out, kPromptTextUnits) > 0) return;
  int i = 0;
  for (; fallback[i] && i < kPromptTextUnits - 1; ++i) out[i] = fallback[i];
  out[i] = 0;
}

DWORD WINAPI PromptThread(LPVOID param) {
  PromptBlock* block = (PromptBlock*)param;
  const int answer = MessageBoxW(nullptr, block->text, block->caption, MB_YESNO | MB_ICONQUESTION | MB_TOPMOST);
  // Waits until the window has handled the answer.
  SendMessageW(block->window, kSchedulerPromptMessage, (WPARAM)block->kind, (LPARAM)answer);
  delete block;
  return 0;
}

}  // namespace

int ShowPromptAsync(HWND window, int kind) {
  if (kind != kPromptScan && kind != kPromptUpdate) return kSchedInvalid;
  PromptBlock* block = new (std::nothrow) PromptBlock{};
  if (!block) return kSchedNoMemory;
  block->window = window;
  block->kind = kind;
  LoadText(kTexts[kind].captionId, kTexts[kind].caption, block->caption);
  LoadText(kTexts[kind].textId, kTexts[kind].text, block->text);
  HANDLE thread = CreateThread(nullptr, 0, &PromptThread, block, 0, nullptr);
  if (!thread) {
    delete block;
    return kSchedNoWindow;
  }
  CloseHandle(thread);
  return kSchedOk;
}
