// The storage cards a device configuration text lists (its `storage_cards` line), read the
// way the file-system manager mounts them. A parser of its own: the configuration may be
// edited by hand.
#pragma once
#include <string>
#include <vector>

namespace qnzshell {

struct CardEntry {
  std::u16string mount;  // "\Storage Card"
  std::string host;      // host folder; empty: the device's default card folder
};

// The last `storage_cards` value of a configuration text ("key = value" lines, '#' comments).
std::string CardSettingOf(const std::string& configText);
// "Name=/host/dir;Name2=" -> at most the manager's number of cards with valid names.
std::vector<CardEntry> ParseCardList(const std::string& value);

}  // namespace qnzshell
