// Host names as device names: which the device takes as they are, and the private-use form
// of the others, which must decode back to the very bytes and never collide.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "scan_tool.h"

namespace {

// The bytes a device form stands for: U+F000 + b is byte b, anything else its UTF-8.
std::string Decode(const std::u16string& device) {
  std::string out;
  for (size_t i = 0; i < device.size(); ++i) {
    if (device[i] >= 0xF000 && device[i] <= 0xF0FF) {
      out += (char)(device[i] - 0xF000);
    } else {
      size_t n = (device[i] >= 0xD800 && device[i] <= 0xDBFF) ? 2 : 1;
      out += Utf8(device.substr(i, n));
      i += n - 1;
    }
  }
  return out;
}

TEST(DeviceNames, EachNameIsTakenOrMappedAndDecodesBack) {
  const struct {
    std::string host;
    bool taken;
  } cases[] = {
      {"plain.txt", true},
      {"Grüße ünd 日本語.doc", true},
      {"emoji \xF0\x9F\x98\x80.txt", true},
      {"with space. and dots..", true},
      {"a:b", false},  {"a*b", false},  {"a?b", false}, {"a\"b", false}, {"a<b", false},
      {"a>b", false},  {"a|b", false},  {"a\\b", false}, {"tab\tname", false}, {"line\nfeed", false},
      {"bell\x07", false}, {"del\x7F", false},
      {"latin1 \xE9t\xE9", false},            // not UTF-8
      {"overlong \xC0\xAF", false},           // an overlong '/'
      {"surrogate \xED\xA0\x80", false},      // an encoded surrogate
      {"cut \xE6\x97", false},                // a character cut short
      {"private \xEF\x80\xBA", false},        // U+F03A: would read as a mapped ':'
      {".", false}, {"..", false}, {"", false},
  };
  std::set<std::u16string> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(DeviceTakesName(c.host), c.taken);
    const std::u16string d = DeviceName(c.host);
    EXPECT_EQ(Decode(d), c.host);
    if (c.taken) {
      EXPECT_EQ(Utf8(d), c.host);
    }
    for (char16_t u : d) {
      EXPECT_GE(u, 0x20);
      for (char16_t bad : std::u16string(u":*?\"<>|\\")) EXPECT_NE(u, bad);
    }
    EXPECT_TRUE(seen.insert(d).second) << "two host names with one device name";
  }
  // A mapped ':' and a real U+F03A stay apart.
  EXPECT_NE(DeviceName(":"), DeviceName("\xEF\x80\xBA"));
}

}  // namespace
