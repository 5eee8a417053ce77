// The storage cards a device configuration text lists, read the way the file-system
// manager mounts them.
#include "shell/card_list.h"

#include "fs/fs_limits.h"
#include "qnzplat/wstr.h"
#include "sys/device_internal.h"

namespace qnzshell {
namespace {

// Reads storage cards from configuration text in two steps: CardSettingOf finds the setting's
// value, and ParseCardList splits it into name and host pairs. Items with a bad or repeated name
// are skipped and parsing goes on, so neither function reports an error; an empty result means
// nothing usable was found.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The name becomes one path component after a backslash, so separators, wildcards, colons and the
// two dot names are refused.
bool ValidCardName(const std::u16string& n) {
  if (n.empty() || n.size() > qnzfs::kMaxCardNameUnits || n == u"." || n == u"..") return false;
  for (char16_t c : n)
    if (c < 32 || c == u'\\' || c == u'/' || c == u'*' || c == u'?' || c == u':') return false;
  return true;
}

}  // namespace

std::string CardSettingOf(const std::string& configText) {
  std::string value;
  PlatForEachLine(configText, [&](std::string& line) {
    std::string t = Trim(line);
    // Only the first equals sign splits the line; "storage_cards = A=/x;B=" keeps "A=/x;B=" as its
    // value.
    size_t eq = t.find('=');
    if (t.empty() || t[0] == '#' || eq == std::string::npos) return;
    if (Trim(t.substr(0, eq)) == qnzfs::kSettingCards) value = Trim(t.substr(eq + 1));  // last one wins
  });
  return value;
}

std::vector<CardEntry> ParseCardList(const std::string& value) {
  std::vector<CardEntry> cards;
  size_t pos = 0;
  // The limit counts accepted cards, so skipped items use up no place.
  while (pos < value.size() && cards.size() < qnzfs::kMaxCards) {
    size_t semi = value.find(';', pos);
    if (semi == std::string::npos) semi = value.size();
    std::string item = value.substr(pos, semi - pos);
    pos = semi + 1;
    size_t eq = item.find('=');
    // Without an equals sign the whole item is the name.
    std::u16string name = PlatUtf8ToWide(item.substr(0, eq));
    while (!name.empty() && name.back() == u' ') name.pop_back();
    if (!ValidCardName(name)) continue;
    bool dup = false;
    // The offset of 1 passes the leading backslash of mount. Case is ignored, so "CARD" after
    // "Card" is a duplicate.
    for (const CardEntry& c : cards) dup = dup || WStrICmp(c.mount.c_str() + 1, name.c_str()) == 0;
    if (dup) continue;  // the manager mounts the first of a name only
    cards.push_back({u"\\" + name, eq == std::string::npos ? std::string() : item.substr(eq + 1)});
  }
  return cards;
}

}  // namespace qnzshell
