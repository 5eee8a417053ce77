// Message queues: posting, sending within and across threads and processes, retrieval and
// dispatch, quit, timers, and the wait that also wakes for the calling thread's queue.
#include <algorithm>

#include <mutex>
#include <set>

#include "qnzplat/clock.h"
#include "qnzplat/kernel.h"
#include "qnzplat/systime.h"
#include "qnzplat/window.h"
#include "sys/clock_internal.h"
#include "window/window_local.h"
#include "window/window_manage.h"
#include "window/window_table.h"

namespace {

// Moves messages through slots in a table shared between processes, while quit state, timers and
// the wake event belong to each thread's own queue. A sender fills a slot under the table lock and
// then wakes the target thread; the target takes the slot in PeekMessageW, or in WinServeSent for
// sent ones. A sent slot goes from queued to taken to done, and its sender reads the result and
// frees it. Window code runs with the table lock released, so handlers can send and post
// themselves.
thread_local WinThreadQueue t_queue;
// Queues of this process's threads, so a move of the manual clock can wake them.
std::mutex g_queuesLock;
// On the heap and not freed, so queues destroyed late during exit can still remove themselves.
std::set<WinThreadQueue*>* g_queues = new std::set<WinThreadQueue*>();

// Travels as an address in lParam, so it means something only inside the process that made it.
struct ThreadCall {
  WinThreadCall fn;
  void* arg;
};

struct Filter {
  uint32_t hwnd;
  bool threadOnly;  // (HWND)-1: messages without a window only
  UINT min, max;
  bool Matches(uint32_t h, UINT msg) const {
    if (threadOnly && h) return false;
    if (!threadOnly && hwnd && h != hwnd) return false;
    // Both limits 0 means no limit on the message number; otherwise both ends are included.
    return (min == 0 && max == 0) || (msg >= min && msg <= max);
  }
};

Filter MakeFilter(HWND hwnd, UINT min, UINT max) {
  Filter f{};
  f.threadOnly = hwnd == INVALID_HANDLE_VALUE;
  f.hwnd = f.threadOnly ? 0 : (uint32_t)(uintptr_t)hwnd;
  f.min = min;
  f.max = max;
  return f;
}

// The signed difference keeps the order right when the tick count wraps. With due = 5 and now =
// 0xFFFFFFF0 it is 21, so the timer is still waiting. This holds for distances below 2^31 ms,
// about 24 days.
bool Due(DWORD due, DWORD now) { return (int32_t)(due - now) <= 0; }

// Queues one message for (pid, tid); answers the slot index or -1.
int Enqueue(uint32_t pid, uint32_t tid, uint32_t hwnd, UINT msg, WPARAM w, LPARAM l, bool sent) {
  WinTableLock lock;
  WinTable* t = lock.table();
  if (!t) return -1;
  uint32_t mine = 0;
  int free = -1;
  for (uint32_t i = 0; i < kWinMaxMessages; ++i) {
    WinMsgSlot& m = t->messages[i];
    if (m.state == kMsgFree) {
      if (free < 0) free = (int)i;
    } else if (m.targetPid == pid && m.targetTid == tid && !m.sent) {
      // Only posted messages count towards the target's limit. Sent ones are exempt, so a thread
      // with a full queue can still be sent to.
      ++mine;
    }
  }
  if (free < 0) {
    // Slots held for dead processes are reclaimed only when the table is full, then the search
    // runs again.
    WinPurgeDead(t);
    for (uint32_t i = 0; i < kWinMaxMessages && free < 0; ++i)
      if (t->messages[i].state == kMsgFree) free = (int)i;
  }
  if (free < 0 || (!sent && mine >= kWinMaxPostedPerThread)) {
    SetLastError(1816);  // not enough quota
    return -1;
  }
  WinMsgSlot& m = t->messages[free];
  m = WinMsgSlot{};
  m.state = kMsgQueued;
  m.sent = sent ? 1 : 0;
  m.targetPid = pid;
  m.targetTid = tid;
  m.senderPid = WinSelfPid();
  m.senderTid = GetCurrentThreadId();
  m.senderStart = WinSelfStart();
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = (int64_t)w;
  m.lParam = (int64_t)l;
  // Slots are reused in any order, so this number, not the index, tells which message is older. It
  // also lets a sender see that its slot now holds another message.
  m.seq = t->nextSeq++;
  m.time = GetTickCount();
  return free;
}

// Whether the calling thread's queue holds something of the wake mask.
bool HasInput(DWORD mask) {
  WinThreadQueue& q = WinMyQueue();
  // Quit is a flag without a slot, so it has to be checked apart from the table.
  if ((mask & QS_POSTMESSAGE) && q.quit) return true;
  if (mask & QS_TIMER) {
    DWORD now = GetTickCount();
    for (const WinTimer& tm : q.timers)
      if (Due(tm.due, now)) return true;
  }
  WinTableLock lock;
  WinTable* t = lock.table();
  if (!t) return false;
  uint32_t pid = WinSelfPid(), tid = GetCurrentThreadId();
  for (const WinMsgSlot& m : t->messages) {
    if (m.state != kMsgQueued || m.targetPid != pid || m.targetTid != tid) continue;
    // Posted messages are not told apart by kind: a wait for QS_KEY alone also ends for any other
    // posted message.
    if (m.sent ? (mask & QS_SENDMESSAGE) : (mask & (QS_POSTMESSAGE | QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON))) return true;
  }
  return false;
}

// Milliseconds until the next timer is due (0 when one is), INFINITE without timers.
// With the manual clock only an advance makes a timer due, and it wakes the queue.
DWORD NextTimerMs() {
  WinThreadQueue& q = WinMyQueue();
  DWORD now = GetTickCount(), best = INFINITE;
  for (const WinTimer& tm : q.timers) {
    if (Due(tm.due, now)) return 0;
    // Timers already due have returned above, so this unsigned difference is the true remaining
    // time even across a wrap.
    best = std::min<DWORD>(best, tm.due - now);
  }
  return PlatClockIsManual() ? INFINITE : best;
}

}  // namespace

WinThreadQueue::~WinThreadQueue() {
  {
    // Leaving the set comes first, so WinWakeAllQueues cannot reach a queue that is being torn
    // down.
    std::lock_guard<std::mutex> g(g_queuesLock);
    g_queues->erase(this);
  }
  // Without a wake event there is nothing to report or close.
  if (!wake) return;
  // Windows do not outlive their thread, and nobody waits for an answer it cannot give.
  WinThreadGone(WinSelfPid(), GetCurrentThreadId());
  CloseHandle(wake);
}

// Gives the calling thread's queue and makes its wake event on first use. When the table
// generation has changed, the old event is closed and a new one made under the thread's name.
WinThreadQueue& WinMyQueue() {
  uint32_t generation = WinTableGeneration();
  if (t_queue.wake && t_queue.generation != generation) {
    CloseHandle(t_queue.wake);
    t_queue.wake = nullptr;
  }
  if (!t_queue.wake) {
    t_queue.generation = generation;
    WCHAR name[64];
    WinQueueEventName(WinSelfPid(), GetCurrentThreadId(), name, 64);
    DWORD saved = GetLastError();
    // Auto-reset, so one wait uses up the signal. The last error is restored afterwards because
    // callers reach this from calls that should not disturb it.
    t_queue.wake = CreateEventW(nullptr, FALSE, FALSE, name);
    SetLastError(saved);
    std::lock_guard<std::mutex> g(g_queuesLock);
    g_queues->insert(&t_queue);
  }
  return t_queue;
}

// Wakes every thread without judging whether a timer is due: timers are private to their threads,
// so each one checks its own after waking.
void WinWakeAllQueues() {
  std::lock_guard<std::mutex> g(g_queuesLock);
  for (WinThreadQueue* q : *g_queues)
    if (q->wake) SetEvent(q->wake);
}

LRESULT WinDeliver(uint32_t hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == kWinMsgThreadCall) {
    // Only this process puts such a message in the queue (the sender's pid is checked).
    const ThreadCall* c = (const ThreadCall*)l;
    return (c && c->fn) ? c->fn(c->arg) : 0;
  }
  // Full-screen windows are fitted before the window's own handler sees the change.
  if (msg == WM_SETTINGCHANGE && w == SETTINGCHANGE_RESET) WinFitFullScreen();
  return WinCall(hwnd, msg, w, l);
}

// Runs fn on the thread that owns the window and waits for its result. On that same thread it is a
// plain call. A window this process does not hold gives 0, which looks the same as fn returning 0.
LRESULT WinRunOnOwner(HWND hwnd, WinThreadCall fn, void* arg) {
  WinLocalWindow* rec = WinLocalGet(WinKey(hwnd));
  if (!rec || !fn) return 0;
  ThreadCall call{fn, arg};
  if (rec->thread == GetCurrentThreadId()) return fn(arg);
  return SendMessageW(hwnd, kWinMsgThreadCall, 0, (LPARAM)&call);
}

void WinDropTimers(uint32_t hwnd) {
  // Only the calling thread's timers are searched. That is enough for its windows, because
  // SetTimer refuses windows of other threads.
  auto& v = WinMyQueue().timers;
  v.erase(std::remove_if(v.begin(), v.end(), [hwnd](const WinTimer& t) { return t.hwnd == hwnd; }), v.end());
}

// Runs the messages sent to this thread, oldest first, until none is left, and returns how many
// were handled. Messages that arrive while one is handled are served too.
int WinServeSent() {
  uint32_t pid = WinSelfPid(), tid = GetCurrentThreadId();
  int served = 0;
  for (;;) {
    int index = -1;
    WinMsgSlot copy{};
    {
      WinTableLock lock;
      WinTable* t = lock.table();
      if (!t) return served;
      for (uint32_t i = 0; i < kWinMaxMessages; ++i) {
        const WinMsgSlot& m = t->messages[i];
        if (m.state == kMsgQueued && m.sent && m.targetPid == pid && m.targetTid == tid &&
            (index < 0 || m.seq < t->messages[index].seq))
          index = (int)i;
      }
      if (index < 0) return served;
      // Marked as taken before the lock is released, so a nested call from inside the handler does
      // not run the same message again.
      t->messages[index].state = kMsgTaken;
      copy = t->messages[index];
    }
    LRESULT r = 0;
    bool foreignCall = copy.message == kWinMsgThreadCall && copy.senderPid != pid;
    // A thread call from another process carries an address that is meaningless here. It is not
    // run, but still answered with 0 so that its sender stops waiting.
    if (!foreignCall) r = WinDeliver(copy.hwnd, copy.message, (WPARAM)copy.wParam, (LPARAM)copy.lParam);
    {
      WinTableLock lock;
      WinTable* t = lock.table();
      WinMsgSlot& m = t->messages[index];
      // The slot may have changed hands while the handler ran; the result is stored only if it
      // still holds the same message.
      if (m.seq == copy.seq && m.state == kMsgTaken) {
        m.result = (int64_t)r;
        m.state = kMsgDone;
      }
    }
    WinWakeThread(copy.senderPid, copy.senderTid);
    ++served;
  }
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  uint32_t pid, tid, k = (uint32_t)(uintptr_t)hwnd;
  // The argument of a thread call lives only as long as its sender waits, so it cannot be posted.
  if (msg == kWinMsgThreadCall) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hwnd == HWND_BROADCAST) {
    for (uint32_t top : WinStacking()) PostMessageW(WinHandle(top), msg, wParam, lParam);
    // The result of a broadcast does not show whether a single post failed.
    return TRUE;
  }
  if (!hwnd) {
    // Called for its side effect: the thread's wake event must exist before it is signalled below.
    WinMyQueue();
    pid = WinSelfPid();
    tid = GetCurrentThreadId();
  } else {
    WinTableLock lock;
    WinSlot* s = WinFind(lock.table(), k);
    if (!s || !WinOwnerAlive(s->ownerPid, s->ownerStart)) {
      SetLastError(1400);
      return FALSE;
    }
    pid = s->ownerPid;
    tid = s->ownerTid;
  }
  if (Enqueue(pid, tid, k, msg, wParam, lParam, false) < 0) return FALSE;
  WinWakeThread(pid, tid);
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!threadId) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint32_t pid = WinSelfPid();
  // The window is 0, so DispatchMessageW drops such a message; the thread's loop has to handle it
  // before dispatching.
  if (Enqueue(pid, threadId, 0, msg, wParam, lParam, false) < 0) return FALSE;
  WinWakeThread(pid, threadId);
  return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  uint32_t k = (uint32_t)(uintptr_t)hwnd, pid, tid;
  uint64_t start;
  if (hwnd == HWND_BROADCAST) {
    // Windows of other processes get it posted: a hung program cannot stall the sender.
    for (uint32_t top : WinStacking()) {
      if (WinLocalGet(top)) SendMessageW(WinHandle(top), msg, wParam, lParam);
      else PostMessageW(WinHandle(top), msg, wParam, lParam);
    }
    return 0;
  }
  {
    WinTableLock lock;
    WinSlot* s = WinFind(lock.table(), k);
    if (!s || !WinOwnerAlive(s->ownerPid, s->ownerStart)) {
      SetLastError(1400);
      return 0;
    }
    pid = s->ownerPid;
    tid = s->ownerTid;
    start = s->ownerStart;
  }
  // On the owner's own thread the handler is called directly, ahead of everything queued.
  if (pid == WinSelfPid() && tid == GetCurrentThreadId()) return WinDeliver(k, msg, wParam, lParam);
  // The sender's own wake event has to exist before the message is queued, or the answer could
  // come with nothing to signal.
  WinThreadQueue& q = WinMyQueue();
  int index = Enqueue(pid, tid, k, msg, wParam, lParam, true);
  if (index < 0) return 0;
  uint64_t seq;
  {
    WinTableLock lock;
    seq = lock.table()->messages[index].seq;
  }
  WinWakeThread(pid, tid);
  for (;;) {
    // Messages sent to this thread meanwhile are served, so two threads sending to each
    // other do not block for ever.
    WinServeSent();
    {
      WinTableLock lock;
      WinTable* t = lock.table();
      WinMsgSlot& m = t->messages[index];
      // Another number means the slot has been freed and reused, so the answer can no longer be
      // had.
      if (m.seq != seq) return 0;
      if (m.state == kMsgDone || m.state == kMsgAbandoned) {
        LRESULT r = m.state == kMsgDone ? (LRESULT)m.result : 0;
        // The sender frees the slot after reading the answer; a finished slot would otherwise stay
        // occupied.
        m = WinMsgSlot{};
        return r;
      }
      WinSlot* s = WinFind(t, k);
      if (!s || !WinOwnerAlive(pid, start)) {
        // The receiver is gone: nobody will answer.
        m = WinMsgSlot{};
        SetLastError(1400);
        return 0;
      }
    }
    // The wait is limited so that the loop comes round and notices a receiver that went away
    // without answering.
    WaitForSingleObject(q.wake, kWinSendCheckMs);
  }
}

BOOL PeekMessageW(LPMSG out, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
  if (!out) return FALSE;
  // Looking at the queue makes what is in it old: a wait without MWMO_INPUTAVAILABLE then
  // wakes only for what comes later.
  WaitForSingleObject(WinMyQueue().wake, 0);
  // Sent messages run here, even when nothing is to be removed, and what their handlers post can
  // be found by the search below.
  WinServeSent();
  Filter f = MakeFilter(hwnd, filterMin, filterMax);
  uint32_t pid = WinSelfPid(), tid = GetCurrentThreadId();
  {
    WinTableLock lock;
    WinTable* t = lock.table();
    if (t) {
      int best = -1;
      for (uint32_t i = 0; i < kWinMaxMessages; ++i) {
        const WinMsgSlot& m = t->messages[i];
        // Takes the lowest sequence number among the matches, so filtered-out messages stay queued
        // in their order.
        if (m.state == kMsgQueued && !m.sent && m.targetPid == pid && m.targetTid == tid &&
            f.Matches(m.hwnd, m.message) && (best < 0 || m.seq < t->messages[best].seq))
          best = (int)i;
      }
      if (best >= 0) {
        WinMsgSlot& m = t->messages[best];
        *out = MSG{(HWND)(uintptr_t)m.hwnd, m.message, (WPARAM)m.wParam, (LPARAM)m.lParam, m.time, {0, 0}};
        if (remove & PM_REMOVE) {
          // The key state follows the keys the thread takes, as a program's loop sees them.
          if ((m.message == WM_KEYDOWN || m.message == WM_KEYUP) && m.wParam == VK_SHIFT)
            t_queue.shiftDown = m.message == WM_KEYDOWN;
          m = WinMsgSlot{};
        }
        return TRUE;
      }
    }
  }
  WinThreadQueue& q = WinMyQueue();
  // Quit is reported only when no posted message matches. It counts as a message without a window,
  // so a filter on one window leaves it pending.
  if (q.quit && f.Matches(0, WM_QUIT)) {
    *out = MSG{nullptr, WM_QUIT, (WPARAM)q.quitCode, 0, GetTickCount(), {0, 0}};
    if (remove & PM_REMOVE) q.quit = false;
    return TRUE;
  }
  DWORD now = GetTickCount();
  for (WinTimer& tm : q.timers) {
    if (!Due(tm.due, now) || !f.Matches(tm.hwnd, WM_TIMER)) continue;
    *out = MSG{(HWND)(uintptr_t)tm.hwnd, WM_TIMER, (WPARAM)tm.id, (LPARAM)tm.proc, now, {0, 0}};
    // The next due time counts from now, so missed periods merge into one message. A 100 ms timer
    // due at 1000 and taken at 1250 is next due at 1350. Without PM_REMOVE it stays due.
    if (remove & PM_REMOVE) tm.due = now + tm.elapse;
    return TRUE;
  }
  return FALSE;
}

// Returns 0 for WM_QUIT, -1 on failure and 1 otherwise, so a loop that only tests for non-zero
// keeps running on errors.
BOOL GetMessageW(LPMSG out, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  for (;;) {
    if (PeekMessageW(out, hwnd, filterMin, filterMax, PM_REMOVE)) return out->message != WM_QUIT;
    // The flag makes the wait check the queue before sleeping, so a message that came in after the
    // look above is not slept through.
    if (MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_FAILED) return -1;
  }
}

// Follows the shift messages this thread has removed from its queue, not a device state. Other
// keys read as up.
short GetKeyState(int vk) { return vk == VK_SHIFT && t_queue.shiftDown ? (short)0x8000 : 0; }

BOOL TranslateMessage(const MSG* msg) {
  // Headless: no keyboard layout turns key strokes into characters.
  (void)msg;
  return FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  // A timer with a procedure calls it directly, and the window's handler does not see the message.
  if (msg->message == WM_TIMER && msg->lParam) {
    ((TIMERPROC)msg->lParam)(msg->hwnd, WM_TIMER, (UINT_PTR)msg->wParam, GetTickCount());
    return 0;
  }
  // Thread calls are refused here because WinDeliver would treat lParam as the address of a
  // function record.
  if (!msg->hwnd || msg->message == kWinMsgThreadCall) return 0;
  return WinDeliver((uint32_t)(uintptr_t)msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
  WinThreadQueue& q = WinMyQueue();
  // Sets a flag and queues nothing, so messages already posted are still retrieved first. A second
  // call before retrieval replaces the exit code.
  q.quit = true;
  q.quitCode = exitCode;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  WinThreadQueue& q = WinMyQueue();
  uint32_t k = (uint32_t)(uintptr_t)hwnd;
  if (hwnd) {
    DWORD pid = 0;
    // Timers sit in the calling thread's queue, so the window must belong to this very thread.
    if (GetWindowThreadProcessId(hwnd, &pid) != GetCurrentThreadId() || pid != WinSelfPid()) {
      SetLastError(1400);
      return 0;
    }
  } else {
    // Timers without a window get an id of their own.
    static UINT_PTR s_next = 0x7000;
    // The passed id is ignored, and the caller must keep the returned one for KillTimer. The
    // counter is atomic because all threads share it.
    id = __atomic_add_fetch(&s_next, 1, __ATOMIC_RELAXED);
  }
  // With a period of 0 the timer would be due again the moment it was taken.
  if (elapseMs == 0) elapseMs = 1;
  DWORD due = GetTickCount() + elapseMs;
  // The same window and id restarts the existing timer with the new period and procedure instead
  // of adding a second.
  for (WinTimer& tm : q.timers)
    if (tm.hwnd == k && tm.id == id) {
      tm.elapse = elapseMs;
      tm.due = due;
      tm.proc = proc;
      return hwnd ? (id ? id : 1) : id;
    }
  q.timers.push_back(WinTimer{k, id, elapseMs, due, proc});
  // 0 would read as failure, so a window timer with id 0 returns 1. It is still stored under 0,
  // and KillTimer needs that 0.
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto& v = WinMyQueue().timers;
  uint32_t k = (uint32_t)(uintptr_t)hwnd;
  // WM_TIMER is made up at retrieval and not queued, so once the entry is erased no late message
  // from it follows.
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].hwnd == k && v[i].id == id) {
      v.erase(v.begin() + (long)i);
      return TRUE;
    }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags) {
  // One array place is kept for the wake event, so count must stay below the maximum.
  if (count >= MAXIMUM_WAIT_OBJECTS || (count && !handles) || (flags & MWMO_WAITALL)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  WinThreadQueue& q = WinMyQueue();
  if (!q.wake) return WAIT_FAILED;
  HANDLE all[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) all[i] = handles[i];
  all[count] = q.wake;
  // The wait's own time-out is real time whatever the platform clock does.
  unsigned long long start = PlatClockRealMs();
  // Handles come first: a signalled handle wins over input. Input already queued counts
  // only with MWMO_INPUTAVAILABLE; without it only input that arrives during the wait.
  if (flags & MWMO_INPUTAVAILABLE) {
    if (count) {
      DWORD r = WaitForMultipleObjects(count, all, FALSE, 0);
      if (r != WAIT_TIMEOUT) return r;
    }
    if (HasInput(wakeMask)) {
      // Uses up the pending signal, so a later wait does not end at once for the same input.
      WaitForSingleObject(q.wake, 0);
      return WAIT_OBJECT_0 + count;
    }
  }
  for (;;) {
    DWORD left = INFINITE;
    if (milliseconds != INFINITE) {
      // Recomputed on each pass, so wake-ups that do not count cannot stretch the time-out: of 500
      // ms with 180 spent, 320 remain.
      unsigned long long spent = PlatClockRealMs() - start;
      left = spent >= milliseconds ? 0 : (DWORD)(milliseconds - spent);
    }
    DWORD step = left;
    // Nothing signals the event when a timer falls due, so the wait is cut to end by then.
    if (wakeMask & QS_TIMER) step = std::min(step, NextTimerMs());
    DWORD r = WaitForMultipleObjects(count + 1, all, FALSE, step);
    if (r == WAIT_FAILED) return r;
    if (r < count || (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count)) return r;
    if (r == WAIT_OBJECT_0 + count) {
      if (HasInput(wakeMask)) return WAIT_OBJECT_0 + count;
      continue;  // woken for a message of another kind, or one already taken
    }
    // A step that ran out may have been the timer's, not the caller's. If neither time has come,
    // the loop waits again.
    if ((wakeMask & QS_TIMER) && NextTimerMs() == 0) return WAIT_OBJECT_0 + count;
    if (left == 0 || (milliseconds != INFINITE && PlatClockRealMs() - start >= milliseconds)) return WAIT_TIMEOUT;
  }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  // MWMO_INPUTAVAILABLE is not passed, so queued messages that PeekMessageW has already looked at
  // do not end the wait by themselves.
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}
