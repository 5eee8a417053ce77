// The INI store over memory streams: parsing, refusing what cannot be stored, writing.
#include <gtest/gtest.h>

#include <string>

#include "base/base_library.h"
#include "base/engine_limits.h"
#include "base/engine_stream.h"
#include "base/ini_store.h"

namespace {

// Exercises the INI store on memory streams: text goes in through Load, is parsed, changed and
// flushed, and the bytes left in the stream are compared. Contents rewinds the stream and collects
// pieces of up to 256 bytes until a read gives nothing more, so a stale tail after the saved text
// would show up. The fixture keeps the stream of the latest Load in stream_, and a store saves
// into the stream it was loaded from. Stores are therefore closed before the next Load or the
// teardown releases that stream.
std::string Contents(EngineStream* s) {
  std::string out;
  StreamSeek(s, 0, ZD_SEEK_SET);
  char piece[256];
  for (int32_t n; (n = StreamRead(s, piece, sizeof(piece))) > 0;) out.append(piece, static_cast<size_t>(n));
  return out;
}

class IniTest : public ::testing::Test {
 protected:
  // Replaces the fixture's stream, so a store from an earlier call must be closed first or have no
  // more need of its stream. On malformed text the result is null and the stream stays for the
  // next call or TearDown to release.
  IniStore* Load(const std::string& text) {
    if (stream_) StreamRelease(stream_);
    stream_ = MemStream::CreateFromBytes(&ctx_, text.data(), text.size(), "cfg", 0);
    return IniStore::Load(&ctx_, stream_);
  }
  // Copies the value while the store is open, and maps a missing section or key to "<missing>" so
  // that it differs from an empty value.
  std::string Get(IniStore* s, const char* section, const char* key) {
    const char* v = nullptr;
    return IniStore::GetValue(s, section, key, &v) == 0 ? std::string(v) : std::string("<missing>");
  }
  void TearDown() override {
    if (stream_) StreamRelease(stream_);
  }
  ZdContext ctx_{0};
  EngineStream* stream_ = nullptr;
};

TEST_F(IniTest, ParsesTheTextForm) {
  struct {
    const char* label;
    std::string text;
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"no header: default", "a=1\n", "default", "a", "1"},
      {"blanks around header and text after it", "  [ sec ]  tail\nk=v\n", "sec", "k", "v"},
      {"blanks around key and value", "[s]\n \t key \t=  va lue \r\n", "s", "key", "va lue"},
      {"split at the first =", "[s]\nk=a=b\n", "s", "k", "a=b"},
      {"comments and blank lines", "# c\n; c\n\n   \n[s]\nk=v\n", "s", "k", "v"},
      {"repeated key: later value", "[s]\nk=1\nk=2\n", "s", "k", "2"},
      {"final line without LF is read", "[s]\nk=1\nlast=yes", "s", "last", "yes"},
      {"CR LF endings", "[s]\r\nk=v\r\n", "s", "k", "v"},
  };
  for (const auto& c : cases) {
    IniStore* s = Load(c.text);
    ASSERT_NE(s, nullptr) << c.label;
    EXPECT_EQ(Get(s, c.section, c.key), c.value) << c.label;
    // Closed without saving, because the next turn's Load releases the stream this store is bound
    // to.
    IniStore::Close(s, 0);
  }
}

TEST_F(IniTest, MalformedTextFailsTheLoad) {
  struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"header without ]", "[s\nk=v\n"},
      {"line without =", "[s]\njunk\n"},
      // Read whole, never split into a bogus key of its own.
      {"line over the reader's limit", "[s]\nk=" + std::string(600, 'x') + "=y\n"},
      {"over-long last line without LF", "[s]\nk=" + std::string(600, 'x')},
      {"key that would read back as a header", "[s]\n\r[k=v\n"},
      {"key that would read back as a comment", "[s]\n\r\r#k=v\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Load(c.text), nullptr) << c.label;
    EXPECT_EQ(ctx_.error, ZD_E_CONFIG_MALFORMED) << c.label;
  }
  // The longest line that can be written back (with CR LF) loads; one more is refused,
  // so that no text loads that could not be saved again.
  std::string longest = "k=" + std::string(KRT_INI_LINE_LIMIT - 2 - 2, 'v');
  IniStore* s = Load(longest + "\r\n");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(IniStore::Flush(s), 0);
  // Keys without a header belong to "default", and that header is written out on saving.
  EXPECT_EQ(Contents(stream_), "[default]\r\n" + longest + "\r\n");
  IniStore::Close(s, 0);
  // With its bare LF this text still has exactly the limit's length. It is refused because saving
  // would add a CR and make it one byte too long.
  EXPECT_EQ(Load(longest + "v\n"), nullptr);
}

TEST_F(IniTest, KeyOrderAndMissingEntries) {
  IniStore* s = Load("[s]\nb=1\na=2\nb=3\n[t]\nx=y\n");
  ASSERT_NE(s, nullptr);
  // Three assignments but two keys: the second "b" replaces the value of the first.
  EXPECT_EQ(IniStore::KeyCount(s, "s"), 2);
  const char* v;
  EXPECT_EQ(IniStore::GetValue(s, "nope", "a", &v), -1);
  EXPECT_EQ(ctx_.error, ZD_E_CONFIG_NO_SECTION);
  EXPECT_EQ(IniStore::GetValue(s, "s", "A", &v), -1);  // names are case-sensitive
  EXPECT_EQ(ctx_.error, ZD_E_CONFIG_NO_KEY);
  // The list ends with a null pointer and belongs to the caller, who returns it through FreeList.
  char** names = IniStore::ListSections(s);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "s");
  EXPECT_STREQ(names[1], "t");
  EXPECT_EQ(names[2], nullptr);
  IniStore::FreeList(names);
  // The repeated key stays in its first position; comments are gone on rewrite.
  ASSERT_EQ(IniStore::SetValue(s, "t", "z", "1"), 0);
  ASSERT_EQ(IniStore::Flush(s), 0);
  EXPECT_EQ(Contents(stream_), "[s]\r\nb=3\r\na=2\r\n[t]\r\nx=y\r\nz=1\r\n");
  IniStore::Close(s, 0);
}

TEST_F(IniTest, RewriteWithShorterTextEndsAfterTheLastLine) {
  IniStore* s = Load("[default]\nUpdateURL=http://a.very.long.example/with/a/long/path\nScanEnable=1\n");
  ASSERT_NE(s, nullptr);
  // The new text is much shorter than the old. Unless the stream is cut after the last line, the
  // rest of the long address would remain behind it and be parsed on the next load.
  ASSERT_EQ(IniStore::SetValue(s, "default", "UpdateURL", "u"), 0);
  EXPECT_EQ(s->changed, 1);
  ASSERT_EQ(IniStore::FlushIfDirty(s), 0);
  EXPECT_EQ(s->changed, 0);
  EXPECT_EQ(Contents(stream_), "[default]\r\nUpdateURL=u\r\nScanEnable=1\r\n");
  IniStore::Close(s, 0);
}

TEST_F(IniTest, RefusesWhatCannotBeStored) {
  std::string longValue(KRT_INI_LINE_LIMIT - 3 - 1 + 1, 'v');  // "k=" + value + CR LF is one too long
  // "k=" and CR LF take four bytes, so this value makes a line of exactly the limit, and longValue
  // is one byte longer.
  std::string fitting(KRT_INI_LINE_LIMIT - 3 - 1, 'v');
  struct {
    const char* label;
    std::string section, key, value;
    bool ok;
  } cases[] = {
      {"plain", "default", "UpdateURL", "http://x/$(MOD)", true},
      {"empty value", "default", "k", "", true},
      {"LF in value adds keys", "default", "x", "1\nInTransaction=1", false},
      {"CR in value", "default", "x", "1\r", false},
      {"section break in value", "default", "x", "a\n[other]", false},
      {"LF in key", "default", "a\nb", "1", false},
      {"= in key", "default", "a=b", "1", false},
      {"key starting with [", "default", "[x", "1", false},
      {"key starting with #", "default", "#x", "1", false},
      {"key starting with ;", "default", ";x", "1", false},
      {"blank around key", "default", " k", "1", false},
      {"] in section", "a]b", "k", "1", false},
      {"LF in section", "a\nb", "k", "1", false},
      {"line just fits", "default", "k", fitting, true},
      {"line one too long", "default", "k", longValue, false},
  };
  for (const auto& c : cases) {
    // CanStore must give the same verdict as SetValue below, so that a caller can ask beforehand
    // without changing a store.
    EXPECT_EQ(IniStore::CanStore(c.section.c_str(), c.key.c_str(), c.value.c_str()) == 0, c.ok) << c.label;
    IniStore* s = Load("[default]\nScanEnable=1\n");
    ASSERT_NE(s, nullptr);
    int32_t r = IniStore::SetValue(s, c.section.c_str(), c.key.c_str(), c.value.c_str());
    EXPECT_EQ(r == 0, c.ok) << c.label;
    if (!c.ok) {
      EXPECT_EQ(ctx_.error, ZD_E_CONFIG_UNSTORABLE) << c.label;
      // A refused value must not mark the store changed, or closing it would rewrite the text for
      // nothing.
      EXPECT_EQ(s->changed, 0) << c.label;
    }
    // Whatever was accepted reads back exactly after a save.
    ASSERT_EQ(IniStore::Close(s, 1), 0) << c.label;
    if (c.ok) {
      // Loads from the stream just saved. The fixture's own Load would replace that stream with
      // new text.
      IniStore* back = IniStore::Load(&ctx_, stream_);
      ASSERT_NE(back, nullptr) << c.label;
      EXPECT_EQ(Get(back, c.section.c_str(), c.key.c_str()), c.value) << c.label;
      // The neighbouring key must survive, which catches a value that broke out of its line.
      EXPECT_EQ(Get(back, "default", "ScanEnable"), "1") << c.label;
      IniStore::Close(back, 0);
    }
  }
}

TEST_F(IniTest, MergePlaceholdersKeepsInstalledValues) {
  IniStore* mine = Load("[default]\nUpdateURL=@@\nScanEnable=@@\nKeep=@@\n[only]\nx=@@\n");
  ASSERT_NE(mine, nullptr);
  // A stream of its own, because a second Load would release the one that the first store is bound
  // to. The length is counted by hand without the closing zero: 10 + 19 + 13 = 42 bytes.
  EngineStream* otherText = MemStream::CreateFromBytes(&ctx_, "[default]\nUpdateURL=http://u\nScanEnable=0\n", 42, "o", 0);
  IniStore* other = IniStore::Load(&ctx_, otherText);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(IniStore::MergePlaceholders(mine, other), 0);
  EXPECT_EQ(Get(mine, "default", "UpdateURL"), "http://u");
  EXPECT_EQ(Get(mine, "default", "ScanEnable"), "0");
  EXPECT_EQ(Get(mine, "default", "Keep"), "@@");  // other has no such key
  // The other store lacks the whole section here, not just the key, and that is no error for the
  // merge either.
  EXPECT_EQ(Get(mine, "only", "x"), "@@");
  EXPECT_EQ(mine->changed, 1);
  IniStore::Close(other, 0);
  IniStore::Close(mine, 0);
  StreamRelease(otherText);
}

TEST_F(IniTest, FailedReloadKeepsTheOldSections) {
  IniStore* s = Load("[s]\nk=old\n");
  ASSERT_NE(s, nullptr);
  // Feeds the reader from a string without a stream: "at" marks how much was handed out, and at
  // the end the callback answers 0.
  struct Text {
    std::string data;
    size_t at = 0;
  };
  auto read = [](void* user, void* buffer, int32_t size, void*) -> int32_t {
    Text* t = static_cast<Text*>(user);
    size_t n = std::min(static_cast<size_t>(size), t->data.size() - t->at);
    memcpy(buffer, t->data.data() + t->at, n);
    t->at += n;
    return static_cast<int32_t>(n);
  };
  // The bad line comes last, after "k=new" was parsed, so a reload that worked directly on the
  // live sections would already have lost the old value.
  Text bad{"[s]\nk=new\nbroken\n"};
  BufReader* r = BufReader::Create(&ctx_, &bad, read, 512);
  EXPECT_EQ(IniStore::Reload(s, r), -1);
  EXPECT_EQ(Get(s, "s", "k"), "old");
  BufReader::Free(r);
  Text good{"[t]\nk=new"};
  r = BufReader::Create(&ctx_, &good, read, 512);
  EXPECT_EQ(IniStore::Reload(s, r), 0);
  EXPECT_EQ(Get(s, "t", "k"), "new");
  // A good reload replaces the sections and does not merge them: "s" is gone and "t" is left.
  EXPECT_EQ(IniStore::SectionCount(s), 1);
  BufReader::Free(r);
  IniStore::Close(s, 0);
}

TEST_F(IniTest, EmptyStoreWithoutStream) {
  IniStore* s = IniStore::Load(&ctx_, nullptr);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(IniStore::SetValue(s, "a", "b", "c"), 0);
  EXPECT_EQ(IniStore::FlushIfDirty(s), 0);  // nothing bound: nothing to write
  EXPECT_EQ(IniStore::Close(s, 1), 0);
}

}  // namespace
