// The modal loop, the answer queue and callback, the time-out, and the harness log.
#include "harness/ui_modal.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <deque>
#include <mutex>
#include <vector>

#include "harness/harness_limits.h"
#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"
#include "qnzplat/window.h"
#include "qnzplat/wstr.h"

namespace {

// modal points at the object given to UiModalRun, which takes the entry out before it returns.
// wake is null if the event could not be created.
struct OpenModal {
  UiModal* modal;
  HANDLE wake;  // set when an answer arrives
};

// Guards the globals below, but not the per-thread depth. It is not recursive, so code running
// under it must not call the functions here that take it.
std::mutex g_lock;
std::deque<UiAnswer> g_answers;
std::vector<OpenModal> g_open;
std::deque<std::string> g_log;
size_t g_logDropped = 0;
// Starts at 1 because a seq of 0 in an answer means whichever modal of that kind comes first.
unsigned g_nextSeq = 1;
PlatUiAnswerFn g_callback = nullptr;
void* g_callbackCtx = nullptr;
// Tells a time-out set to 0, which means no limit, from one never set.
bool g_timeoutSet = false;
DWORD g_timeoutMs = 0;
// Counted per thread, so UiInModal speaks for the calling thread only, and nested modals unwind
// properly.
thread_local int t_modalDepth = 0;

uint64_t MonoMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// A value set by call wins over the environment, and that over the default. A malformed variable
// such as "5000ms" falls through to the default. Takes g_lock, so the caller must not hold it.
DWORD TimeoutMs() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_timeoutSet) return g_timeoutMs;
  const char* env = getenv(PLAT_UI_TIMEOUT_ENV);
  if (env && *env) {
    char* end = nullptr;
    unsigned long v = strtoul(env, &end, 10);
    if (end && !*end && v <= 0xFFFFFFFFul) return (DWORD)v;
  }
  return PLAT_UI_DEFAULT_TIMEOUT_MS;
}

// The caller holds g_lock. The oldest lines go first, and PlatUiLog reports how many went.
void LogLocked(const std::string& line) {
  g_log.push_back(line);
  while (g_log.size() > kUiMaxLogLines) {
    g_log.pop_front();
    ++g_logDropped;
  }
}

const char* KindName(int kind) {
  switch (kind) {
    case PLAT_UI_MSGBOX: return "msgbox";
    case PLAT_UI_POPUP: return "popup";
    case PLAT_UI_SAVE: return "save";
    case PLAT_UI_FOLDER: return "folder";
  }
  return "modal";
}

// Takes the first queued answer meant for the modal that it accepts; refused ones are
// dropped and logged. Answers whether one was taken.
bool TakeQueued(UiModal& m, UiAnswer* out) {
  // The lock stays held while accept and name run, so neither may call UiLog or another function
  // that takes it.
  std::lock_guard<std::mutex> g(g_lock);
  for (size_t i = 0; i < g_answers.size(); ++i) {
    const UiAnswer& a = g_answers[i];
    // Answers for other modals stay queued: one with seq 7 is passed over by modal 8, while seq 0
    // fits any modal of its kind.
    if (a.kind != m.kind || (a.seq && a.seq != m.seq)) continue;
    // Copied first, as the erase ends the life of what a refers to.
    UiAnswer copy = a;
    g_answers.erase(g_answers.begin() + (long)i);
    std::string why;
    if (m.accept && !m.accept(copy, &why)) {
      LogLocked(std::string(KindName(m.kind)) + " " + std::to_string(m.seq) + " refused " +
                (m.name ? m.name(copy) : std::to_string(copy.value)) + ": " + why);
      // The erase moved the next answer into this place. At i = 0 the unsigned value wraps, and
      // the loop's ++i brings it back to 0.
      --i;
      continue;
    }
    *out = copy;
    return true;
  }
  return false;
}

}  // namespace

// Escapes line breaks so that the result fits on one line of the log or dump. The length limit
// counts UTF-16 units before escaping, so the output can be longer; a cut text ends in "..."
// inside the quotes.
std::string UiQuote(const std::u16string& text) {
  std::string out = "\"";
  size_t n = text.size() > kUiMaxQuotedUnits ? kUiMaxQuotedUnits : text.size();
  std::u16string cut = text.substr(0, n);
  std::string utf8 = PlatWideToUtf8(cut);
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += (char)c;
    }
  }
  if (n < text.size()) out += "...";
  return out + "\"";
}

std::string UiQuote(const WCHAR* text) { return UiQuote(text ? std::u16string(text) : std::u16string()); }

std::string UiHandle(const void* h) {
  char buf[24];
  // Keeps the low 32 bits of the handle.
  snprintf(buf, sizeof buf, "0x%X", (unsigned)(uintptr_t)h);
  return buf;
}

void UiLog(const std::string& line) {
  std::lock_guard<std::mutex> g(g_lock);
  LogLocked(line);
}

bool UiInModal() { return t_modalDepth > 0; }

// Returns copies, usable after the modals close. Holding the lock keeps each modal alive
// meanwhile, since UiModalRun needs it to remove its entry.
std::vector<UiModalView> UiOpenModalViews() {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<UiModalView> out;
  for (const OpenModal& o : g_open) out.push_back(UiModalView{o.modal->kind, o.modal->caption, o.modal->text, o.modal->screen});
  return out;
}

std::string UiModalScreens() {
  std::lock_guard<std::mutex> g(g_lock);
  std::string out;
  for (const OpenModal& o : g_open)
    out += std::string(KindName(o.modal->kind)) + " " + std::to_string(o.modal->seq) + " " + o.modal->screen + "\n";
  return out;
}

// Blocks the calling thread until the modal is answered, the thread is told to quit, or the
// time-out passes; answered stays false in the last two cases. The callback is asked once, then
// the queue is checked between rounds of message handling.
UiModalResult UiModalRun(UiModal& m) {
  UiModalResult r;
  m.thread = GetCurrentThreadId();
  // A dialog that opens ends the owner's modes (its wait cursor, a capture) first.
  if (m.kind != PLAT_UI_POPUP && m.owner && IsWindow(m.owner)) SendMessageW(m.owner, WM_CANCELMODE, 0, 0);
  // Manual-reset, so the loop clears it itself. Without an event the loop still works, looking at
  // the queue after each wait step.
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  PlatUiAnswerFn cb;
  void* cbCtx;
  {
    std::lock_guard<std::mutex> g(g_lock);
    m.seq = g_nextSeq++;
    g_open.push_back(OpenModal{&m, wake});
    LogLocked(std::string(KindName(m.kind)) + " " + std::to_string(m.seq) + " open " + m.screen);
    // Copied so that the callback runs without the lock and may itself push answers or read the
    // log.
    cb = g_callback;
    cbCtx = g_callbackCtx;
  }
  ++t_modalDepth;
  const char* by = nullptr;
  if (cb) {
    PlatUiAsk ask{m.kind, m.seq, m.owner, m.thread, m.caption.c_str(), m.text.c_str(), m.style};
    std::vector<WCHAR> text(kUiMaxAnswerUnits, 0);
    UiAnswer a;
    a.kind = m.kind;
    if (cb(&ask, &a.value, text.data(), text.size(), cbCtx) == 1) {
      // Ends the text even if the callback filled the whole buffer.
      text.back() = 0;
      a.text = text.data();
      a.hasText = text[0] != 0;
      std::string why;
      if (!m.accept || m.accept(a, &why)) {
        r.answered = true;
        r.answer = a;
        by = "callback";
      } else {
        // A refused callback answer does not end the modal; the queue and the time-out still
        // apply.
        UiLog(std::string(KindName(m.kind)) + " " + std::to_string(m.seq) + " refused " +
              (m.name ? m.name(a) : std::to_string(a.value)) + ": " + why);
      }
    }
  }
  // Read after the callback returns, so a time-out set there counts, and time spent in the
  // callback does not.
  DWORD timeout = TimeoutMs();
  uint64_t start = MonoMs();
  bool quit = false;
  int quitCode = 0;
  while (!r.answered && !quit) {
    // Must come before the queue check: an answer pushed after the check sets the event again and
    // ends the wait at once. Resetting after the check could lose that wake-up.
    if (wake) ResetEvent(wake);
    if (TakeQueued(m, &r.answer)) {
      r.answered = true;
      by = "queue";
      break;
    }
    // The thread's other windows, timers and sent messages keep flowing.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // PM_REMOVE has taken the quit message off the queue, so its code is kept to post it again
        // after the clean-up.
        quit = true;
        quitCode = (int)msg.wParam;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (quit) break;
    uint64_t spent = MonoMs() - start;
    if (timeout && spent >= timeout) break;
    DWORD step = kUiModalStepMs;
    // Shortens the last wait to what is left: with a time-out of 1000 and 990 spent, at most 10
    // ms.
    if (timeout && timeout - spent < step) step = (DWORD)(timeout - spent);
    // MWMO_INPUTAVAILABLE also returns for input that was already seen but is still queued.
    MsgWaitForMultipleObjectsEx(wake ? 1 : 0, wake ? &wake : nullptr, step, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  --t_modalDepth;
  std::string head = std::string(KindName(m.kind)) + " " + std::to_string(m.seq);
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (size_t i = 0; i < g_open.size(); ++i)
      if (g_open[i].modal == &m) {
        g_open.erase(g_open.begin() + (long)i);
        break;
      }
    if (r.answered)
      LogLocked(head + " answer " + (m.name ? m.name(r.answer) : std::to_string(r.answer.value)) + " (" + by + ")");
    else if (quit)
      LogLocked(head + " ended by quit");
    else
      LogLocked(head + " unanswered after " + std::to_string(timeout) + " ms");
  }
  // Closed only once the entry has left g_open, so PlatUiAnswerPush cannot signal a closed handle.
  if (wake) CloseHandle(wake);
  if (quit) PostQuitMessage(quitCode);  // the thread's own loop ends as asked
  if (!r.answered && !quit) {
    // An automated run must not hang on a modal nobody answers: say so where it shows.
    fprintf(stderr, "qnzplat: %s unanswered after %u ms: %s\n", KindName(m.kind), (unsigned)timeout,
            m.screen.c_str());
    fflush(stderr);
    // Comes after the printing, which could otherwise change the error code.
    SetLastError(ERROR_TIMEOUT);
  }
  return r;
}

// Queues an answer, also ahead of the modal it is meant for. Returns -1 for an unknown kind, a
// text that is too long or a full queue, and then queues nothing.
int PlatUiAnswerPush(int kind, unsigned seq, int value, const WCHAR* text) {
  if (kind < PLAT_UI_MSGBOX || kind > PLAT_UI_FOLDER) return -1;
  UiAnswer a;
  a.kind = kind;
  a.seq = seq;
  a.value = value;
  if (text) {
    size_t n = WStrLen(text);
    if (n >= kUiMaxAnswerUnits) return -1;
    a.hasText = true;
    a.text.assign(text, n);
  }
  std::lock_guard<std::mutex> g(g_lock);
  if (g_answers.size() >= kUiMaxAnswers) return -1;
  g_answers.push_back(a);
  // Wakes each open modal, as every one decides for itself in TakeQueued whether the answer fits.
  for (OpenModal& o : g_open)
    if (o.wake) SetEvent(o.wake);
  return 0;
}

void PlatUiAnswerClear(void) {
  std::lock_guard<std::mutex> g(g_lock);
  g_answers.clear();
}

// A modal that has already copied the old callback still uses it, so the old ctx must stay valid
// until that call ends.
void PlatUiSetAnswerCallback(PlatUiAnswerFn fn, void* ctx) {
  std::lock_guard<std::mutex> g(g_lock);
  g_callback = fn;
  g_callbackCtx = ctx;
}

// 0 removes the limit. A modal already waiting keeps the value it read.
void PlatUiSetModalTimeout(DWORD ms) {
  std::lock_guard<std::mutex> g(g_lock);
  g_timeoutSet = true;
  g_timeoutMs = ms;
}

int PlatUiOpenModals(void) {
  std::lock_guard<std::mutex> g(g_lock);
  return (int)g_open.size();
}

std::string PlatUiLog(void) {
  std::lock_guard<std::mutex> g(g_lock);
  std::string out;
  if (g_logDropped) out += "(" + std::to_string(g_logDropped) + " older lines dropped)\n";
  for (const std::string& l : g_log) out += l + "\n";
  return out;
}
