// The scan driver in a real kvorn (the test build with the box container decoder): request 9
// over plain files and nested containers, content-type detection, candidate loops, scan
// types and bounds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "box_decoder.h"
#include "hostile_archives.h"
#include "base/engine_limits.h"
#include "base/zd_context.h"
#include "kvorn_fixture.h"

namespace {

using Strings = std::vector<std::string>;

const char kBoxKvorn[] = "kvorn_boxes.exe";

// Reads the whole file from the engine directory under QNZ_OUT_DIR, or under the current directory
// when that is unset. A missing file gives an empty string and no error, so a caller that depends
// on the content has to check for that.
std::string DefaultEngineFile(const char* name) {
  const char* out = getenv("QNZ_OUT_DIR");
  std::ifstream in(std::string(out ? out : ".") + "/engine/" + name, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

// Scan takes one name and uses it twice: as a host path for writing the object and as a device
// path for the request. By default it asks for a report-only scan (type 1) with content type 7;
// type 2 lets the programs change the object.
class ScanDriver : public KvornDevice {
 protected:
  // Writes the object into "\My Documents" and scans it with request 9.
  ScanReply Scan(const std::string& name, const std::string& bytes, int32_t scanType = 1, int32_t contentType = 7) {
    WriteHost("My Documents/" + name, bytes);
    return ScanFile("\\My Documents\\" + name, scanType, contentType);
  }
};

TEST_F(ScanDriver, DefaultSignaturesFindTheTestFileInFilesAndEntries) {
  const std::string sdb = DefaultEngineFile("krt.sdb");
  ASSERT_FALSE(sdb.empty()) << "the default krt.sdb was not built";
  WriteHost("krt.fs/krt.sdb", sdb);
  StartKvorn(kBoxKvorn);
  const std::string testFile = TestFileBytes();
  std::string nearMiss = testFile;
  // Flips a single bit, so the length and all other bytes still match and only an exact comparison
  // can tell the two apart.
  nearMiss[40] ^= 0x20;
  const struct {
    const char* what;
    std::string bytes;
    size_t hits;
  } cases[] = {
      {"the file itself", testFile, 1},
      {"after random text, across a pre-filter window", std::string(8170, 'q') + testFile + "tail", 1},
      {"in a container entry", BoxBytes({{"x.txt", testFile}}), 1},
      {"in an entry of an inner container", BoxBytes({{"inner.box", BoxBytes({{"y", testFile}})}}), 1},
      {"one byte changed", nearMiss, 0},
      {"cut short", testFile.substr(0, 67), 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const ScanReply r = Scan("obj" + std::to_string(n++), c.bytes);
    ASSERT_EQ(r.status, 0) << c.what;
    ASSERT_EQ(r.hits.size(), c.hits) << c.what;
    // The names are checked on each hit, so a hit from some other record cannot stand in for the
    // expected one.
    for (const ScanHit& h : r.hits) {
      EXPECT_EQ(h.recordName, "Test.File.Standard") << c.what;
      EXPECT_EQ(h.detectionName, "Test-File.Standard") << c.what;
    }
  }
}

TEST_F(ScanDriver, DisabledScanningReportsNothingButStillWalksContainers) {
  BuildSdb(MarkerRecord(1, "7", "Rec.Mark", "entrymark", "Found.Mark"));
  StartKvorn(kBoxKvorn);
  const std::string box = BoxBytes({{"first.txt", "x entrymark x"}, {"second.txt", "clean"}});
  // The setting is changed in the running engine, and the same container is scanned before and
  // after. The second scan finds the marker, which shows that the first was empty because of the
  // setting and not because of the object or the record.
  ASSERT_EQ(SetConfig("ScanEnable", "0"), 0);
  ScanReply r = Scan("a.box", box);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.hits.empty());
  // The box decoder logs a name when it starts extracting that entry. The log is appended to, so
  // it has to be read before the second scan adds the same two names again.
  EXPECT_EQ(ReadHost("krt.fs/" BOX_VISIT_LOG), "first.txt\nsecond.txt\n") << "entries are visited";
  ASSERT_EQ(SetConfig("ScanEnable", "1"), 0);
  r = Scan("a.box", box);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.Detections(), Strings{"Found.Mark"});
}

// The classifier's verdict joins the results for the content types clients send (1 and 7)
// as they were given, not for a type found by content-type detection.
TEST_F(ScanDriver, SpamVerdictIsAddedOnlyForGivenContentTypesOneAndSeven) {
  WriteHost("krt.fs/krt.sdb", DefaultEngineFile("krt.sdb"));
  WriteHost("krt.fs/krt.asd", DefaultEngineFile("krt.asd"));
  StartKvorn(kBoxKvorn);
  // The default tokens are trained on real mail, so the text reads like a mortgage offer.
  std::string spam = "From someone\r\nSubject: you have won\r\n\r\n";
  for (int i = 0; i < 5; ++i) spam += "Refinance today! Our lenders WILL compete for your Mortgage. Guaranteed Loans. ";
  const struct {
    int32_t contentType;
    bool verdict;
  } cases[] = {{7, true}, {1, true}, {2, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    const ScanReply r = Scan("mail.txt", spam, 1, c.contentType);
    ASSERT_EQ(r.status, 0);
    // The default signatures are loaded too, so a count of exactly one also shows that none of
    // them matched the text, and a count of zero that neither source reported.
    ASSERT_EQ(r.hits.size(), c.verdict ? 1u : 0u);
    if (c.verdict) {
      EXPECT_EQ(r.hits[0].recordName, "SPAM");
      // The score as a percentage: score x 100 / scale.
      const int percent = atoi(r.hits[0].detectionName.c_str());
      // atoi reads the number at the start of the detection name and gives 0 for a name without
      // one, so a verdict that carries no score fails here too.
      EXPECT_GT(percent, 50);
      EXPECT_LE(percent, 100);
      EXPECT_EQ(r.hits[0].value5, 2);
      EXPECT_EQ(r.hits[0].value6, 1);
    }
  }
  // Type 7 does ask for the classifier's verdict, so the empty result comes from the text and not
  // from the content type.
  EXPECT_TRUE(Scan("ham.txt", "Dear colleague, the meeting moves to Tuesday.", 1, 7).hits.empty());
}

// A content-type program answers in r0 (the type) and r1 (its confidence).
std::string ContentTypeRecord(uint32_t key, uint32_t type, uint32_t confidence) {
  // Builds the record's source text. Category 62 is where the engine looks for these programs when
  // a request gives content type 0. With key 11, type 5 and confidence 9, the program loads 5 into
  // r0 and 9 into r1, then halts.
  return "record " + std::to_string(key) + "\n  categories 62\n  program-asm\n        mov r0, " +
         std::to_string(type) + "\n        mov r1, " + std::to_string(confidence) +
         "\n        halt\n  end-program\nend\n";
}

TEST_F(ScanDriver, ContentTypeZeroIsDetectedOrFallsBackToCategoryZero) {
  // The object holds all three markers and each record sits in a category of its own, so the one
  // detection reported tells which category was scanned.
  const std::string both = "zeromark and fivemark and sevenmark";
  const std::string markers = MarkerRecord(1, "0", "R0", "zeromark", "In.Zero") +
                              MarkerRecord(2, "5", "R5", "fivemark", "In.Five") +
                              MarkerRecord(3, "7", "R7", "sevenmark", "In.Seven");
  const struct {
    const char* what;
    std::string typeRecords;
    int32_t contentType;
    Strings expected;
  } cases[] = {
      {"no content-type record: category 0", "", 0, {"In.Zero"}},
      {"a given type is used as it is", "", 7, {"In.Seven"}},
      {"the most confident answer wins", ContentTypeRecord(10, 7, 1) + ContentTypeRecord(11, 5, 9), 0, {"In.Five"}},
      {"an answer that names no category is ignored", ContentTypeRecord(10, 64, 50), 0, {"In.Zero"}},
      {"a given type skips detection", ContentTypeRecord(10, 5, 9), 7, {"In.Seven"}},
  };
  // With two answers, type 5 at confidence 9 beats type 7 at confidence 1, so In.Five is reported.
  // Type 64 names no category, so even confidence 50 does not stop the fallback to category 0.
  // Each case starts the engine anew on its own database.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BuildSdb(markers + c.typeRecords);
    StartKvorn(kBoxKvorn);
    const ScanReply r = Scan("t.bin", both, 1, c.contentType);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.Detections(), c.expected);
    StopKvorn();
  }
}

TEST_F(ScanDriver, OuterResultsComeFirstThenEntriesInWalkOrder) {
  BuildSdb(MarkerRecord(1, "7", "R.Outer", "outermark", "Outer") + MarkerRecord(2, "7", "R.Outer", "outersecond", "Outer2") +
           MarkerRecord(3, "7", "R.A", "amark", "A") + MarkerRecord(4, "7", "R.C", "cmark", "C") +
           MarkerRecord(5, "7", "R.D", "dmark", "D"));
  StartKvorn(kBoxKvorn);
  // Entry data is stored with every byte plus 1, so the markers inside entries do not show in the
  // outer object's own bytes. The two outer markers follow the end mark, where the box decoder
  // stops, so they belong to the outer object alone.
  const std::string inner = BoxBytes({{"c", "cmark"}});
  const std::string outer =
      BoxBytes({{"a", "amark"}, {"b.box", inner}, {"d", "dmark"}}) + "outermark outersecond";
  const ScanReply r = Scan("o.box", outer);
  ASSERT_EQ(r.status, 0);
  // Both detections of the outer object appear, then a, then c (inside b), then d.
  ASSERT_EQ(r.hits.size(), 5u);
  // The order of two detections in the same object is not fixed, so either is accepted. Between
  // objects it is: b.box is walked to its end, giving C, before the walk goes on to d.
  EXPECT_TRUE((r.hits[0].detectionName == "Outer" && r.hits[1].detectionName == "Outer2") ||
              (r.hits[0].detectionName == "Outer2" && r.hits[1].detectionName == "Outer"));
  EXPECT_EQ(r.hits[0].recordName, "R.Outer");
  EXPECT_EQ(r.hits[1].recordName, "R.Outer");
  EXPECT_EQ((Strings{r.hits[2].detectionName, r.hits[3].detectionName, r.hits[4].detectionName}),
            (Strings{"A", "C", "D"}));
  EXPECT_EQ(r.hits[2].value5, 5);
  EXPECT_EQ(r.hits[2].value6, 6);
  // Each result names where it was found: the object itself, then the entries' joined names.
  EXPECT_EQ((Strings{r.hits[0].innerName, r.hits[1].innerName, r.hits[2].innerName, r.hits[3].innerName,
                     r.hits[4].innerName}),
            (Strings{"", "", "a", "b.box/c", "d"}));
}

TEST_F(ScanDriver, AProgramThatClosesTheObjectEndsItsCandidateLoop) {
  const struct {
    const char* what;
    std::string after;
    size_t hits;
  } cases[] = {
      {"each program closes the object after its hit", "        hostcall 25\n", 1},
      {"no program closes it", "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both records look for the same marker, so both are candidates for the object. If the first
    // to run closes it, the other gets no turn and one hit is left; without hostcall 25 both
    // report. Only the count is checked, so it does not matter which runs first.
    BuildSdb(MarkerRecord(1, "7", "R1", "closemark", "First", c.after) +
             MarkerRecord(2, "7", "R2", "closemark", "Second", c.after));
    StartKvorn(kBoxKvorn);
    const ScanReply r = Scan("c.bin", "a closemark b");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.hits.size(), c.hits);
    StopKvorn();
  }
}

TEST_F(ScanDriver, OnlyCleaningScansChangeTheObject) {
  const std::string object = "0123456789 shrinkmark writemark tail";
  const struct {
    const char* what;
    std::string record;
    int32_t scanType;
    size_t hits;
    std::string after;
  } cases[] = {
      {"report only: size kept", MarkerRecord(1, "7", "R", "shrinkmark", "Shrink", "        mov size, 10\n"), 1, 1,
       object},
      {"cleaning: cut to the program's size", MarkerRecord(1, "7", "R", "shrinkmark", "Shrink", "        mov size, 10\n"),
       2, 1, "0123456789"},
      {"report only: a write fails the run", MarkerRecord(1, "7", "R", "writemark", "Write", "", "        mov r1, 0x41414141\n        write32 r1\n"), 1, 0,
       object},
      {"cleaning: the write lands", MarkerRecord(1, "7", "R", "writemark", "Write", "", "        mov r1, 0x41414141\n        write32 r1\n"), 2, 1,
       "AAAA" + object.substr(4)},
  };
  // Setting size to 10 leaves the 36-byte object alone in a report-only scan and cuts it to its
  // first ten bytes in a cleaning one. The write puts four A characters over 0123 when cleaning.
  // In a report-only scan it fails the program, which costs that record its hit, yet the request
  // still returns 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BuildSdb(c.record);
    StartKvorn(kBoxKvorn);
    const ScanReply r = Scan("w.bin", object, c.scanType);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.hits.size(), c.hits);
    EXPECT_EQ(ReadHost("My Documents/w.bin"), c.after);
    StopKvorn();
  }
}

// Nesting past the bound is skipped; what was found above it is still reported.
TEST_F(ScanDriver, NestingPastTheBoundIsSkippedAndTheRequestSucceeds) {
  BuildSdb(MarkerRecord(1, "7", "R.Top", "topmark", "Top") + MarkerRecord(2, "7", "R.Deep", "deepmark", "Deep"));
  StartKvorn(kBoxKvorn);
  const struct {
    int levels;
    Strings expected;
  } cases[] = {{8, {"Top", "Deep"}}, {31, {"Top", "Deep"}}, {40, {"Top"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    std::string object = "deepmark";
    // Each pass wraps the previous object in one more box, so deepmark ends up inside as many
    // containers as there are levels. topmark is added after the outermost end mark and can be
    // found without opening any of them.
    for (int i = 0; i < c.levels; ++i) object = BoxBytes({{"level", object}});
    const ScanReply r = Scan("n.box", object + "topmark");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.Detections(), c.expected);
    // What lies past the bound is reported, named by the entry that holds it.
    std::string inner;
    // For 40 levels this joins 32 names, 5 + 31 x 6 = 191 characters, and the comparison cuts that
    // to the longest inner name a reply carries. For 8 and 31 levels the condition is false from
    // the start and the name stays empty.
    for (int i = 0; i < 32 && c.levels > 32; ++i) inner += i ? "/level" : "level";
    EXPECT_EQ(r.incomplete.size(), c.levels > 32 ? 1u : 0u);
    if (!r.incomplete.empty()) {
      EXPECT_EQ(r.incomplete[0], (std::pair<uint32_t, std::string>{ZD_E_DECODER_BOUND, inner.substr(0, KRT_SCAN_INNER_NAME_MAX)}));
    }
  }
}

// A zip of 10,000 infected entries: the reply carries the detections up to the bound and
// fits its frame, instead of failing the request.
TEST_F(ScanDriver, ManyDetectionsFitTheReply) {
  WriteHost("krt.fs/krt.sdb", DefaultEngineFile("krt.sdb"));
  StartKvorn();
  const ScanReply r = Scan("many.zip", hostile::ManyEntriesZip(10000, TestFileBytes(), "clean"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.hits.size(), (size_t)KRT_SCAN_RESULTS_MAX);
  // Reaching the bound is reported once, not for each entry left out. The entry named is f with
  // the bound as its number, which is the first without room when the numbering starts at f0.
  EXPECT_EQ(r.incomplete, (std::vector<std::pair<uint32_t, std::string>>{
                              {ZD_E_RESULTS_BOUND, "f" + std::to_string(KRT_SCAN_RESULTS_MAX)}}));
}

// A scan while the database holds no record fails: nothing was looked for.
TEST_F(ScanDriver, NoSignaturesIsAFailedRequest) {
  // No database is built or copied in before the start. The request has to fail with its own error
  // code, since a status of 0 with no hits would look the same as an object in which nothing was
  // found.
  StartKvorn();
  const ScanReply r = Scan("t.txt", "anything");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.error, (uint32_t)ZD_E_NO_SIGNATURES);
}

TEST_F(ScanDriver, ADamagedEntryFailsAloneAndTheRequestSucceeds) {
  BuildSdb(MarkerRecord(1, "7", "R", "goodmark", "Good"));
  StartKvorn(kBoxKvorn);
  std::string box = BoxBytes({{"good", "goodmark"}, {"bad", "0123456789"}});
  box.resize(box.size() - 4);  // the last entry's data runs past the end
  const ScanReply r = Scan("d.box", box);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.Detections(), Strings{"Good"});
  // ScanFile is called directly because Scan would first create the file.
  const ScanReply missing = ScanFile("\\My Documents\\none.bin", 1, 7);
  EXPECT_EQ(missing.status, -1) << "the outer object's failure fails the request";
}

}  // namespace
