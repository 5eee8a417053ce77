// QNZServer with kvorn on a running device: messages delivered by the device tool are scanned
// on arrival and acted on with ScanAutoAction (delete here), what the store then holds is read
// back by the tool (another process: only what was saved shows), and the message scanner's
// worker ends with the service at a close request.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "../support/kvorn_device.h"
#include "../support/run_program.h"
#include "managers_fixture.h"

using namespace std::chrono_literals;

namespace {

// A piece of the standard test file that shows it is still in a message.
const char kTestFileMark[] = "ANTIVIRUS-TEST-FILE";

class MessageService : public ManagerDevice {
 protected:
  void SetUp() override {
    ManagerDevice::SetUp();
    long kvorn = -1;
    qnztest::ServeWithKvorn(dir_, &kvorn);
  }
  void TearDown() override {
    if (server_ > 0) Close();
    ManagerDevice::TearDown();
  }
  void Close() {
    HANDLE close = CreateEventW(nullptr, TRUE, FALSE, u"{FC3152D7-31C5-4f03-A354-DB2D9D69FBF8}");
    SetEvent(close);
    EXPECT_EQ(0, WaitProgram(server_, 20000)) << "QNZServer ends at a close request";
    CloseHandle(close);
    server_ = -1;
  }
  std::string Tool(const std::string& args) {
    std::string out;
    EXPECT_EQ(0, qnztest::RunCollect("'" + qnztest::OutDir() + "/qnzdevice' " + args + " 2>&1", &out)) << out;
    return out;
  }
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return "'" + path + "'";
  }
  // The store's listing of one message, found by its subject, up to the next message.
  std::string Listing(const std::string& subject) {
    const std::string all = Tool("messages '" + dir_ + "'");
    const size_t at = all.find("subject: \"" + subject + "\"");
    if (at == std::string::npos) return "";
    const size_t start = all.rfind("\n  message", at);
    const size_t end = all.find("\n  message", at);
    return all.substr(start == std::string::npos ? 0 : start, end == std::string::npos ? std::string::npos : end - start);
  }
  long server_ = -1;
};

TEST_F(MessageService, ArrivingMessagesAreActedOnInTheReceiptScopeAndTheWorkerEndsWithTheService) {
  const std::string infected = "Hello, see this: " + qnztest::StandardTestFileBytes() + " and a long tail after it";
  struct Case {
    const char* what;
    int enabled, receiptFlag;
    bool bodyGone, attachmentGone;
  } const cases[] = {
      {"body and attachments", 1, 2, true, true}, {"attachments only", 1, 1, false, true},
      {"scanning off", 0, 2, false, false},      {"receipt flag 0", 1, 0, false, false},
      {"receipt flag 3", 1, 3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string n = std::to_string(&c - cases);
    // Arrivals are deleted when found.
    WriteDefaults({{"ScanAutoAction", 2}, {"bMsgScanEnable", c.enabled}, {"nMsgReceiptScanFlag", c.receiptFlag}});
    server_ = SpawnServer({});
    ASSERT_TRUE(WaitForLog("start-up: running")) << ServiceLog();
    const std::string sms = "Arrived" + n, mail = "Attached" + n;
    Tool("deliver '" + dir_ + "' sms --from Ann --subject " + sms + " --body " + File("body", infected));
    Tool("deliver '" + dir_ + "' mail --from Bob --subject " + mail + " --body " + File("clean", "nothing here") +
         " --attach-unnamed " + File("noname", "plain") + " --attach " +
         File("bad" + n + ".com", qnztest::StandardTestFileBytes()) + " --attach " + File("after.txt", "fine"));
    // What is to go goes within seconds; what is to stay is looked at after a second.
    const bool changes = c.bodyGone || c.attachmentGone;
    if (!changes) std::this_thread::sleep_for(1s);
    std::string smsListing, mailListing;
    for (int i = 0; i < (changes ? 750 : 1); ++i) {
      smsListing = Listing(sms);
      mailListing = Listing(mail);
      const bool bodyGone = smsListing.find(kTestFileMark) == std::string::npos;
      const bool attachmentGone = mailListing.find("bad" + n + ".com") == std::string::npos;
      if (!smsListing.empty() && !mailListing.empty() && bodyGone == c.bodyGone && attachmentGone == c.attachmentGone)
        break;
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(smsListing.empty());
    ASSERT_FALSE(mailListing.empty());
    EXPECT_EQ(c.bodyGone, smsListing.find(kTestFileMark) == std::string::npos) << smsListing;
    EXPECT_EQ(c.attachmentGone, mailListing.find("bad" + n + ".com") == std::string::npos)
        << "the infected attachment behind a nameless one: " << mailListing;
    EXPECT_NE(std::string::npos, mailListing.find("after.txt")) << mailListing;
    EXPECT_NE(std::string::npos, mailListing.find("(no name)")) << mailListing;
    EXPECT_NE(std::string::npos, mailListing.find("nothing here")) << "the clean body stays: " << mailListing;
    Close();
    EXPECT_EQ(std::string::npos, ServiceLog().find("did not end")) << ServiceLog();
  }
}

}  // namespace
