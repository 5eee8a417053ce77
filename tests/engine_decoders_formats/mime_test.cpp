// The MIME decoder: which parts become entries, their names and decoded bodies, refusals,
// caps, a source moved by other readers, and damaged messages.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "../engine_archives/archive_util.h"
#include "decoders/mime_decoder.h"
#include "format_builders.h"

using namespace archtest;
using fmttest::Base64;

namespace {

Walk Open(const std::string& text) { return WalkWith(MimeDecoderCreate, text); }

std::vector<std::string> Names(const Walk& w) {
  std::vector<std::string> out;
  for (const Entry& e : w.entries) out.push_back(e.name);
  return out;
}

std::string Mixed(const std::string& boundary, const std::vector<std::string>& parts, const std::string& preamble = "",
                  const std::string& epilogue = "") {
  std::string m = "From: a@b\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n" + preamble;
  for (const std::string& p : parts) m += "--" + boundary + "\r\n" + p + "\r\n";
  return m + "--" + boundary + "--\r\n" + epilogue;
}

TEST(MimeDecoder, ProbeAcceptsHeaderLinesOnly) {
  const struct {
    const char* text;
    int32_t want;
  } cases[] = {
      {"Subject: x\n", 1}, {"X-Mailer_2-a: y\r\n", 1}, {": x\n", 0},         {"Subject x\n", 0},
      {"Subject: x", 0},   {"Sub ject: x\n", 0},       {"a\nSubject: x\n", 0}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(MimeDecoderProbe(c.text), c.want) << c.text;
}

TEST(MimeDecoder, SinglePartBodyIsOneNonameEntry) {
  Walk w = Open("Note: a plain file\n\nthe body text\n");
  ASSERT_EQ(w.opened, 0);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].name, "noname");
  EXPECT_EQ(w.entries[0].data, "the body text\n");
  // Free text on the second line is no header: refused.
  EXPECT_EQ(Open("Note: a plain file\nfree text here\n\nbody\n").opened, -1);
  // A header block that ends with the data keeps its last header (the name comes from it).
  w = Open("Subject: x\nContent-Type: text/plain; name=last.txt");
  ASSERT_EQ(w.opened, 0);
  EXPECT_TRUE(w.entries.empty());
}

TEST(MimeDecoder, MultipartGivesPreambleAndPartsWithDecodedBodiesAndNames) {
  const std::string payload = Noise(544, 1);
  std::string m = Mixed("b1",
                        {"Content-Type: text/plain\r\n\r\nhello world",
                         "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
                         "Content-Disposition: attachment; filename=\"x\\\"y.bin\"\r\n"
                         "Content-Transfer-Encoding: base64\r\n\r\n" +
                             Base64(payload),
                         "Content-Type: application/octet-stream; name=n.bin\r\n"
                         "Content-Transfer-Encoding: Quoted-Printable\r\n\r\n" +
                             fmttest::Qp("line one=\nline two"),
                         "Content-Type: text/plain\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n" +
                             fmttest::Uu(payload),
                         "Content-Type: text/plain\r\n\r\n"},
                        "This is a preamble.\r\n");
  Walk w = Open(m);
  ASSERT_EQ(w.opened, 0);
  EXPECT_EQ(Names(w), (std::vector<std::string>{"noname", "noname", "x\"y.bin", "n.bin", "noname"}));
  ASSERT_EQ(w.entries.size(), 5u);
  EXPECT_EQ(w.entries[0].data, "This is a preamble.\r\n");
  // An identity body is copied with the line break before the boundary line.
  EXPECT_EQ(w.entries[1].data, "hello world\r\n");
  EXPECT_EQ(w.entries[2].data, payload);
  EXPECT_EQ(w.entries[3].data, "line one=\nline two");
  EXPECT_EQ(w.entries[4].data, payload);
  for (const Entry& e : w.entries) EXPECT_FALSE(e.failed) << e.name;
}

TEST(MimeDecoder, NestedMultipartsAndAttachedMessagesComeInCreationOrder) {
  std::string inner = "Content-Type: multipart/alternative; boundary=in\r\n\r\n--in\r\n"
                      "Content-Type: text/plain; name=alt1.txt\r\n\r\nalternative one\r\n--in\r\n"
                      "Content-Type: text/html; name=alt2.html\r\n\r\n<p>two</p>\r\n--in--\r\n";
  std::string attached = "Content-Type: message/rfc822\r\n\r\n" +
                         Mixed("m2", {"Content-Type: text/plain; name=inner.txt\r\n\r\ninner body",
                                      "Content-Type: text/plain\r\nContent-Disposition: attachment; "
                                      "filename=inner2.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                          Base64("second inner")});
  std::string m = Mixed("m1", {inner, attached, "Content-Type: text/plain; name=last.txt\r\n\r\nlast part"});
  Walk w = Open(m);
  ASSERT_EQ(w.opened, 0);
  // The attached message is no entry; its parts follow the outer list's last part.
  EXPECT_EQ(Names(w), (std::vector<std::string>{"alt1.txt", "alt2.html", "last.txt", "inner.txt", "inner2.bin"}));
  ASSERT_EQ(w.entries.size(), 5u);
  EXPECT_EQ(w.entries[0].data, "alternative one\r\n");
  EXPECT_EQ(w.entries[2].data, "last part\r\n");
  EXPECT_EQ(w.entries[3].data, "inner body\r\n");
  EXPECT_EQ(w.entries[4].data, "second inner");
}

// Parsing the messages attached inside a nested multipart moves the reader; the outer list
// goes on right after the nested closing line all the same.
TEST(MimeDecoder, OuterPartsAfterANestedMultipartWithAnAttachedMessage) {
  std::string inner = "Content-Type: multipart/mixed; boundary=in\r\n\r\n--in\r\n"
                      "Content-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nattached body\r\n--in\r\n"
                      "Content-Type: text/plain; name=sibling.txt\r\n\r\nsibling body\r\n--in--\r\n";
  Walk w = Open(Mixed("out", {inner, "Content-Type: text/plain; name=after.txt\r\n\r\nafter body"}));
  ASSERT_EQ(w.opened, 0);
  // Creation order: the nested list's attached message is parsed before the outer list goes on.
  EXPECT_EQ(Names(w), (std::vector<std::string>{"sibling.txt", "noname", "after.txt"}));
  ASSERT_EQ(w.entries.size(), 3u);
  EXPECT_EQ(w.entries[0].data, "sibling body\r\n");
  EXPECT_EQ(w.entries[1].data, "attached body\r\n");
  EXPECT_EQ(w.entries[2].data, "after body\r\n");
}

TEST(MimeDecoder, DigestBodyPartsDefaultToMessagesAndTheirPreambleIsNotParsed) {
  // The preamble's first line is no header line: the whole digest must still open.
  std::string digest =
      "From: list@x\r\nContent-Type: multipart/digest; boundary=\"dg\"\r\n\r\n"
      "This digest holds two messages.\r\n"
      "--dg\r\n\r\nFrom: one@x\r\nContent-Type: text/plain; name=one.txt\r\n\r\nfirst message\r\n"
      "--dg\r\nContent-Type: message/rfc822\r\n\r\nFrom: two@x\r\nSubject: 2\r\n\r\nsecond message\r\n"
      "--dg--\r\nepilogue text\r\n";
  Walk w = Open(digest);
  ASSERT_EQ(w.opened, 0);
  EXPECT_EQ(Names(w), (std::vector<std::string>{"noname", "one.txt", "noname"}));
  ASSERT_EQ(w.entries.size(), 3u);
  EXPECT_EQ(w.entries[0].data, "This digest holds two messages.\r\n");
  EXPECT_EQ(w.entries[1].data, "first message\r\n");
  EXPECT_EQ(w.entries[2].data, "second message\r\n");
  // A digest nested in a mixed message: its body parts are its children.
  std::string nested = Mixed("out", {"Content-Type: multipart/digest; boundary=dg2\r\n\r\npreamble line\r\n"
                                     "--dg2\r\n\r\nSubject: in\r\n\r\ndigest member\r\n--dg2--\r\nnot a header\r\n"});
  w = Open(nested);
  ASSERT_EQ(w.opened, 0);
  ASSERT_EQ(w.entries.size(), 3u);
  EXPECT_EQ(w.entries[0].data, "not a header\r\n\r\n");  // the digest's epilogue
  EXPECT_EQ(w.entries[1].data, "preamble line\r\n");
  EXPECT_EQ(w.entries[2].data, "digest member\r\n");
}

TEST(MimeDecoder, BoundaryRulesAndStructureFailures) {
  // "--b1x" ends a part and starts one: no closing line.
  Walk w = Open("Content-Type: multipart/mixed; boundary=b1\n\n--b1\n\nfirst\n--b1x\n\nsecond\n--b1--\n");
  ASSERT_EQ(w.opened, 0);
  ASSERT_EQ(w.entries.size(), 2u);
  EXPECT_EQ(w.entries[0].data, "first\n");
  EXPECT_EQ(w.entries[1].data, "second\n");
  // Parts of 0 to 2 bytes are no entries.
  w = Open("Content-Type: multipart/mixed; boundary=b\n\n--b\n\n\n--b\n\na\n--b\n\nab\n--b--\n");
  ASSERT_EQ(w.opened, 0);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].data, "ab\n");
  const char* refused[] = {
      "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nno closing line\n",
      "Content-Type: multipart/mixed; boundary=\"b\n\n--b\n\nx\n--b--\n",
      " continued: nothing\nSubject: y\n\nbody\n",
      "Subject: y\n continued\nX: y\n(no header)\n\nbody\n",
  };
  for (const char* r : refused) EXPECT_EQ(Open(r).opened, -1) << r;
  std::string longName = "Subject: x\n" + std::string(128, 'N') + ": y\n\nbody\n";
  EXPECT_EQ(Open(longName).opened, -1);
  longName = "Subject: x\n" + std::string(127, 'N') + ": y\n\nbody\n";
  EXPECT_EQ(Open(longName).opened, 0);
}

TEST(MimeDecoder, EntryNamesFromParameters) {
  const struct {
    const char* headers;
    const char* want;
  } cases[] = {
      {"Content-Disposition: attachment; filename=\"a b.txt\"\n", "a b.txt"},
      {"Content-Disposition: attachment; FILENAME=plain.txt; x=1\n", "plain.txt"},
      {"Content-Type: text/plain; name=t.txt\n", "t.txt"},
      {"Content-Disposition: attachment; filename=\"open\nContent-Type: text/plain; name=fall.txt\n", "fall.txt"},
      {"Content-Disposition: attachment; filename=\"\"\n", ""},
      {"Content-Type: text/plain\n", "noname"},
  };
  for (const auto& c : cases) {
    Walk w = Open(std::string("Subject: x\n") + c.headers + "\nbody text\n");
    ASSERT_EQ(w.opened, 0) << c.headers;
    ASSERT_EQ(w.entries.size(), 1u);
    EXPECT_EQ(w.entries[0].name, c.want) << c.headers;
  }
  // 255 characters or more are rejected.
  Walk w = Open("Subject: x\nContent-Type: text/plain; name=" + std::string(255, 'n') + "\n\nbody\n");
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].name, "noname");
  w = Open("Subject: x\nContent-Type: text/plain; name=" + std::string(254, 'n') + "\n\nbody\n");
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].name, std::string(254, 'n'));
}

// A short one-part base64 mail, walked after other readers moved the stream: the attachment
// comes out once.
TEST(MimeDecoder, SourceMovedByOtherProbesStillGivesTheBodyOnce) {
  const std::string payload = Noise(544, 9);
  const std::string mail = "From: a@b\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(payload);
  ASSERT_LT(mail.size(), 4096u);
  Tree t = WalkAll(mail);
  ASSERT_EQ(t.leaves.size(), 1u);
  EXPECT_EQ(t.leaves[0], payload);
  // The same with a quoted-printable body.
  const std::string text = Text(900, 4);
  t = WalkAll("From: a@b\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + fmttest::Qp(text));
  ASSERT_EQ(t.leaves.size(), 1u);
  EXPECT_EQ(t.leaves[0], text);
}

TEST(MimeDecoder, CapsOnPartsDepthAndHeaderValues) {
  // 10,000 parts open; one more refuses the message.
  auto many = [](size_t n) {
    std::string m = "Content-Type: multipart/mixed; boundary=b\n\n";
    for (size_t i = 1; i < n; ++i) m += "--b\n\nxyz\n";
    return m + "--b--\n";
  };
  Walk w = Open(many(10000));
  ASSERT_EQ(w.opened, 0);
  EXPECT_EQ(w.entries.size(), 9999u);
  EXPECT_EQ(Open(many(10001)).opened, -1);
  // Encapsulated messages 63 levels deep open; 64 do not.
  auto deep = [](size_t levels) {
    std::string m = "Subject: leaf\n\nleaf body\n";
    for (size_t i = 0; i < levels; ++i) m = "Content-Type: message/rfc822\n\n" + m;
    return m;
  };
  w = Open(deep(63));
  ASSERT_EQ(w.opened, 0);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].data, "leaf body\n");
  EXPECT_EQ(Open(deep(64)).opened, -1);
  // A header continued for ever is cut at 64 KiB; the message still opens.
  std::string big = "Subject: x\n";
  for (int i = 0; i < 3000; ++i) big += " " + std::string(60, 'c') + "\n";
  w = Open(big + "Content-Type: text/plain; name=after.txt\n\nbody\n");
  ASSERT_EQ(w.opened, 0);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].name, "after.txt");
}

// Only the first of each header the decoder looks up is kept: repeats and other headers,
// however many, neither change the result nor stay in memory.
TEST(MimeDecoder, ManyHeadersKeepTheFirstOfEachUsedOne) {
  std::string m = "Subject: x\nContent-Type: text/plain; name=first.txt\n";
  for (int i = 0; i < 200000; ++i) m += "To: a\n";
  m += "Content-Type: text/plain; name=second.txt\ncontent-transfer-encoding: base64\n"
       "Content-Transfer-Encoding: 7bit\n\nQUJD\n";
  Walk w = Open(m);
  ASSERT_EQ(w.opened, 0);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].name, "first.txt");
  EXPECT_EQ(w.entries[0].data, "ABC");
}

TEST(MimeDecoder, LongHeaderLineStaysOneHeader) {
  std::string m = "From: a\nSubject: " + std::string(9000, 's') + "\nContent-Type: text/plain; name=ok.txt\n\nbody\n";
  Walk w = Open(m);
  ASSERT_EQ(w.opened, 0);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].name, "ok.txt");
}

TEST(MimeDecoder, DamagedMessagesNeverCrash) {
  std::string m = Mixed("zz", {"Content-Transfer-Encoding: base64\r\n\r\n" + Base64(Noise(3000, 2)),
                               "Content-Type: message/rfc822\r\n\r\nSubject: in\r\n\r\ninner",
                               "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + fmttest::Qp(Noise(500, 3)),
                               "Content-Transfer-Encoding: uuencode\r\n\r\n" + fmttest::Uu(Noise(700, 5))});
  ASSERT_EQ(Open(m).opened, 0);
  for (const std::string& d : Damaged(m, 15, 400)) {
    Walk w = Open(d);
    EXPECT_GE(w.end, -1);
  }
  // A read failure inside a body fails that entry, not the walk.
  Walk w = WalkWith(MimeDecoderCreate, m, nullptr, "obj", static_cast<int64_t>(m.size()) - 40);
  if (w.opened == 0) {
    EXPECT_TRUE(w.entries.back().failed);
  }
}

}  // namespace
