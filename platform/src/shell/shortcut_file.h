// The shortcut file of our own: its text form and the split of a target text into the
// program and its arguments. Shortcut files are outside input: parsing is bounded.
#pragma once
#include <string>

// Largest shortcut file read.
constexpr size_t kShortcutFileMaxBytes = 4096;

// The file's bytes for a target text.
std::string ShortcutFormat(const std::u16string& target);
// The target text of a file's bytes; false when they are no shortcut or the target is empty,
// over PLAT_SHORTCUT_TARGET_MAX units or holds a control character.
bool ShortcutParse(const std::string& data, std::u16string* target);
// "\"\\a b\\p.exe\" x y" -> "\\a b\\p.exe" and "x y"; "\\p.exe x" -> "\\p.exe" and "x". False
// for an unclosed quote or an empty program.
bool ShortcutSplitTarget(const std::u16string& target, std::u16string* program, std::u16string* args);
