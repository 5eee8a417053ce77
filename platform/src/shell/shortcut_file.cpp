// Shortcut files: "[QnzShortcut]" then "target=TEXT" (UTF-8, LF or CRLF line ends).
#include "shell/shortcut_file.h"

#include "sys/device_internal.h"
#include "qnzplat/shortcuts.h"
#include "qnzplat/wstr.h"

namespace {
// Writes and reads the small text form of a shortcut, and splits its target into a program and
// arguments. Formatting and parsing share the two constants here, so a change to either affects
// both. Splitting works on the target string alone and does not check that the program exists.
const char kHeader[] = "[QnzShortcut]";
const char kTargetKey[] = "target=";
}  // namespace

std::string ShortcutFormat(const std::u16string& target) {
  return std::string(kHeader) + "\n" + kTargetKey + PlatWideToUtf8(target) + "\n";
}

bool ShortcutParse(const std::string& data, std::u16string* target) {
  if (data.size() > kShortcutFileMaxBytes) return false;
  bool header = false, found = false;
  int lineNo = 0;
  PlatForEachLine(data, [&](std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first line must equal the header exactly; otherwise every later line is ignored.
    if (lineNo++ == 0) {
      header = line == kHeader;
      return;
    }
    // The first target line wins, and unknown lines are skipped.
    if (!header || found || line.compare(0, sizeof kTargetKey - 1, kTargetKey) != 0) return;
    *target = PlatUtf8ToWide(line.substr(sizeof kTargetKey - 1));
    found = true;
  });
  // These checks run after the target is stored, so on false the caller's string may already have
  // changed.
  if (!header || !found || target->empty() || target->size() > PLAT_SHORTCUT_TARGET_MAX) return false;
  for (char16_t c : *target)
    if (c < 0x20 || c == 0x7F || c == 0xFFFD) return false;
  return true;
}

// A quoted program may contain blanks: "\My App\a.exe" -x gives \My App\a.exe and -x. Without
// quotes the program ends at the first blank. Fails on a blank target, an unclosed quote or empty
// quotes.
bool ShortcutSplitTarget(const std::u16string& target, std::u16string* program, std::u16string* args) {
  size_t b = target.find_first_not_of(u' ');
  if (b == std::u16string::npos) return false;
  size_t rest;
  if (target[b] == u'"') {
    size_t close = target.find(u'"', b + 1);
    if (close == std::u16string::npos) return false;
    *program = target.substr(b + 1, close - b - 1);
    rest = close + 1;
  } else {
    size_t blank = target.find(u' ', b);
    *program = target.substr(b, blank == std::u16string::npos ? std::u16string::npos : blank - b);
    rest = blank == std::u16string::npos ? target.size() : blank;
  }
  size_t a = target.find_first_not_of(u' ', rest);
  *args = a == std::u16string::npos ? std::u16string() : target.substr(a);
  return !program->empty();
}
