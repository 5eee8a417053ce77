// The launcher's own rules in one process: IA values as outside input, the target of a
// shadow copy, the restart delay, its string table, and shortcut files.
#include <gtest/gtest.h>

#include <string>

#include "launcher_text.h"
#include "pending_ops.h"
#include "supervisor.h"
#include "shell/shortcut_file.h"
#include "qnzplat/platform.h"
#include "qnzplat/shortcuts.h"

namespace {

// Checks rules that need no device by running tables of inputs against expected results. Parse
// hands a string's bytes and exact length to ParsePendingOp, so zeros inside the string reach the
// parser and no terminator is implied. ShadowTarget is checked apart from the parser, though both
// refuse a shadow name that has no full stop to cut at. The restart delay, the text table and the
// shortcut files are tested independently, with no state shared between tests.
PendingOp Parse(const std::string& bytes) { return ParsePendingOp((const BYTE*)bytes.data(), bytes.size()); }

TEST(PendingOps, ValuesAreBoundedAndMalformedOnesAreLeft) {
  using namespace std::string_literals;
  // The s suffix keeps zeros inside a literal as real bytes. The rows show that the first three
  // letters choose the kind in either case, that one separator follows, here a space or a bar, and
  // that the path ends at the first zero: "DeL|\Temp\a.txt", a zero and "junk" gives \Temp\a.txt.
  struct Case {
    std::string bytes;
    PendingOpKind kind;
    std::u16string path;
  } const cases[] = {
      {"del \\Temp\\a.txt\0"s, kOpDelete, u"\\Temp\\a.txt"},
      {"DeL|\\Temp\\a.txt\0junk"s, kOpDelete, u"\\Temp\\a.txt"},
      {"del \\Temp\\a.txt"s, kOpDelete, u"\\Temp\\a.txt"},  // no zero: the data's end ends it
      {"shd \\Program Files\\OQNW\\kvorn.exe.new\0"s, kOpShadow, u"\\Program Files\\OQNW\\kvorn.exe.new"},
      {"end"s, kOpEnd, u""},
      {"END and more"s, kOpEnd, u""},
      {"cpy \\a \\b\0"s, kOpOther, u""},
      {"de"s, kOpMalformed, u""},
      {""s, kOpMalformed, u""},
      {"del"s, kOpMalformed, u""},
      {"del "s, kOpMalformed, u""},
      {"del \0\\Temp\\a.txt"s, kOpMalformed, u""},
      {"del \xff\xfe\0"s, kOpMalformed, u""},  // not text in the code page
      {"del " + std::string(300, 'a') + "\0"s, kOpMalformed, u""},  // over a path's length
      {"shd \\Program Files\\OQNW.v2\\kvorn\0"s, kOpMalformed, u""},  // no full stop in the name
      {"shd \\Temp\\.new\0"s, kOpMalformed, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    PendingOp op = Parse(c.bytes);
    EXPECT_EQ(c.kind, op.kind);
    // Only a delete and a shadow carry a path, so the empty path in the other rows is not
    // compared.
    if (c.kind == kOpDelete || c.kind == kOpShadow) EXPECT_EQ(c.path, op.path);
  }
  // A null pointer is malformed even when the length claims ten bytes.
  EXPECT_EQ(kOpMalformed, ParsePendingOp(nullptr, 10).kind);
}

// The cut is made at the last full stop after the last separator, which may be either slash. In
// \Program Files\OQNW.v2\kvorn the only full stop is in the folder, and cutting there would name
// \Program Files\OQNW. A name that starts with its only full stop is refused, as nothing would be
// left of it.
TEST(PendingOps, TheShadowTargetIsCutInTheFileNameOnly) {
  struct Case {
    std::u16string shadow;
    bool ok;
    std::u16string target;
  } const cases[] = {
      {u"\\Program Files\\OQNW\\kvorn.exe.new", true, u"\\Program Files\\OQNW\\kvorn.exe"},
      {u"\\Program Files\\OQNW.v2\\kvorn.new", true, u"\\Program Files\\OQNW.v2\\kvorn"},
      {u"\\Program Files\\OQNW.v2\\kvorn", false, u""},
      {u"/a.b/c", false, u""},
      {u"\\a\\.hidden", false, u""},
      {u"plain.txt", true, u"plain"},
  };
  for (const Case& c : cases) {
    std::u16string t;
    EXPECT_EQ(c.ok, ShadowTarget(c.shadow, &t)) << PlatWideToUtf8(c.shadow);
    if (c.ok) EXPECT_EQ(c.target, t);
  }
}

// The delay is what remains of a 10000 ms window: after 3000 ms of running it is 7000, and from
// 10000 on it is 0. An unchecked unsigned subtraction would wrap for the longer times; 0xFFFFFFFF
// would give 10001.
TEST(Supervisor, TheRestartDelayStaysInsideTheWindow) {
  struct Case {
    DWORD duration, delay;
  } const cases[] = {{0, 10000}, {3000, 7000}, {10000, 0}, {10001, 0}, {600000, 0},
                     {0xFFFFFFFFu, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.delay, RestartDelayMs(c.duration)) << c.duration;
}

TEST(LauncherText, TheTableHoldsItsTextsAndLoadsCutAsAStringLoadDoes) {
  WCHAR buf[600];
  ASSERT_GT(LauncherLoadText(kTextFailureHtml, buf, 600), 0);
  std::u16string html = buf;
  EXPECT_EQ(9, std::count(html.begin(), html.end(), u'\n'));
  EXPECT_EQ(0u, html.find(u"<html><body> \n<form method='POST' action=> \n"));
  EXPECT_NE(std::u16string::npos, html.find(u"<input type='button' name='cmd:10' value='OK'> \n"));
  // 14 is the length of the closing tags, so they must be the very end of the text.
  EXPECT_EQ(html.size() - 14, html.rfind(u"</body></html>"));
  EXPECT_EQ(21, LauncherLoadText(kTextCaption, buf, 600));
  EXPECT_EQ(std::u16string(u"Orvane Quendra Mobile"), buf);
  // Six units hold five letters and the closing zero, and the answer is the length copied, not the
  // full 21.
  EXPECT_EQ(5, LauncherLoadText(kTextCaption, buf, 6));
  EXPECT_EQ(std::u16string(u"Orvan"), buf);
  EXPECT_GT(LauncherLoadText(kTextAskUninstallPrevious, buf, 600), 0);
  // The buffer still holds the previous text, so the next check shows that a number without a text
  // also empties it.
  EXPECT_EQ(0, LauncherLoadText(12, buf, 600));
  EXPECT_EQ(0, buf[0]);
}

TEST(ShortcutFiles, ParseAndSplitTheTarget) {
  std::u16string t;
  ASSERT_TRUE(ShortcutParse(ShortcutFormat(u"\"\\Program Files\\Q M\\x.exe\" -a b"), &t));
  EXPECT_EQ(std::u16string(u"\"\\Program Files\\Q M\\x.exe\" -a b"), t);
  EXPECT_TRUE(ShortcutParse("[QnzShortcut]\r\ntarget=\\a.exe\r\n", &t));
  EXPECT_EQ(std::u16string(u"\\a.exe"), t);
  // In order: nothing at all, no heading, no target line, an empty target, a control character in
  // the target, and a foreign heading.
  const char* const bad[] = {"", "target=\\a.exe\n", "[QnzShortcut]\n", "[QnzShortcut]\ntarget=\n",
                             "[QnzShortcut]\ntarget=\\a\x01.exe\n", "[Other]\ntarget=\\a.exe\n"};
  for (const char* b : bad) EXPECT_FALSE(ShortcutParse(b, &t)) << b;
  EXPECT_FALSE(ShortcutParse("[QnzShortcut]\ntarget=" + std::string(PLAT_SHORTCUT_TARGET_MAX + 1, 'a'), &t));
  // A quoted program ends at its closing quote, an unquoted one at the first space, and leading
  // spaces are skipped. An unclosed quote or an empty program is refused.
  struct Split {
    std::u16string target;
    bool ok;
    std::u16string program, args;
  } const splits[] = {
      {u"\"\\a b\\p.exe\" x y", true, u"\\a b\\p.exe", u"x y"},
      {u"\\p.exe x", true, u"\\p.exe", u"x"},
      {u"  \\p.exe", true, u"\\p.exe", u""},
      {u"\"\\p.exe", false, u"", u""},
      {u"\"\" x", false, u"", u""},
      {u"   ", false, u"", u""},
  };
  for (const Split& s : splits) {
    std::u16string p, a;
    EXPECT_EQ(s.ok, ShortcutSplitTarget(s.target, &p, &a)) << PlatWideToUtf8(s.target);
    if (s.ok) {
      EXPECT_EQ(s.program, p);
      EXPECT_EQ(s.args, a);
    }
  }
}

}  // namespace
