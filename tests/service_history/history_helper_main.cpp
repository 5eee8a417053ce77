// A device program for the history tests: adds entries without end, numbered in text 1, and
// with "resize-loop" also changes the capacity now and then (killed by the test at a random
// moment).
#include "history/history_iterator.h"
#include "oqnz_common.h"
#include "qnzplat/platform.h"

namespace {

int HelperMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
  CmnApi api;
  if (CmnApiBind(&api) != 0 || api.CmnInit() != 0) return 2;
  bool resize = !WStrCmp(commandLine, u"resize-loop");
  if (!resize && WStrCmp(commandLine, u"add-loop")) return 3;
  HistoryLog log(&api);
  log.Open();
  // Numbering goes on from the newest entry, so the walk reads strictly falling numbers.
  unsigned long n = 0;
  HistoryIterator walk;
  if (HistoryRecord* newest = walk.Begin(&log)) {
    WCHAR t[32];
    newest->GetText1(t, 32);
    for (const WCHAR* p = t; *p >= u'0' && *p <= u'9'; ++p) n = n * 10 + (*p - u'0');
  }
  WCHAR text[32];
  WCHAR path[300];
  for (;;) {
    ++n;
    int len = 0;
    char digits[24];
    int d = 0;
    for (unsigned long v = n; v; v /= 10) digits[d++] = (char)('0' + v % 10);
    while (d) text[len++] = (WCHAR)digits[--d];
    text[len] = 0;
    // Record sizes vary so placement has gaps to fill.
    int pathUnits = (int)(n * 7919 % 257);
    for (int i = 0; i < pathUnits; ++i) path[i] = (WCHAR)(u'a' + (n + i) % 26);
    path[pathUnits] = 0;
    log.AddEntry(0, 1, 1, text, path, nullptr);
    if (resize && n % 53 == 0) log.SetMaxEntries(log.GetMaxEntries() == 40 ? 17 : 40);
  }
}

}  // namespace

int main(int argc, char** argv) { return PlatRunWinMain(argc, argv, HelperMain); }
