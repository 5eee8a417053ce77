// The host services inside a real kvorn: a detection program's remedy acts on the device
// during the scan, and naming kvorn's own program never ends kvorn.
#include <gtest/gtest.h>

#include <string>

#include "kvorn_fixture.h"

namespace {

class HostServicesInKvorn : public KvornDevice {};

TEST_F(HostServicesInKvorn, RemediesRunInsideTheScanAndKvornNeverEndsItself) {
  WriteHost("Temp/victim.txt", "v");
  // The detection is reported only when both services answered as expected.
  const std::string before =
      "        lea r0, victim\n        mov r1, 0\n        hostcall 11\n        cmp r0, 0\n        jcc !z, done\n"
      "        lea r0, self\n        hostcall 13\n        cmp r0, 1006\n        jcc !z, done\n";
  const std::string after =
      "        jmp done\n"
      "victim: .string \"\\\\Temp\\\\victim.txt\"\n        .byte 0\n"
      "self:   .string \"\\\\Program Files\\\\Quendra Mobile\\\\kvorn.exe\"\n        .byte 0\n";
  BuildSdb(MarkerRecord(1, "7", "R.Remedy", "remedymark", "Remedy", after, before));
  StartKvorn("kvorn.exe");
  WriteHost("My Documents/r.bin", "xx remedymark yy");
  const ScanReply first = ScanFile("\\My Documents\\r.bin", 2, 7);
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.Detections(), std::vector<std::string>{"Remedy"});
  EXPECT_FALSE(HostExists("Temp/victim.txt"));
  // Still serving: the second run finds no file to delete (1001), so no detection.
  const ScanReply second = ScanFile("\\My Documents\\r.bin", 2, 7);
  EXPECT_EQ(second.status, 0);
  EXPECT_TRUE(second.hits.empty());
  StopKvorn();
}

}  // namespace
