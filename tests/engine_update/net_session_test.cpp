// The download connection against a scripted connection manager, the device identity from
// the engine environment, and the id domains the update applies and prunes with.
#include <gtest/gtest.h>
#include <netdb.h>
#include <string.h>

#include <string>
#include <vector>

#include "device_fixture.h"
#include "base/ini_store.h"
#include "server/engine_state.h"
#include "store/sdb.h"
#include "update/net_session.h"
#include "server/update_driver.h"
#include "update/update_limits.h"

namespace {

// A connection manager with named destinations, of which only some connect.
struct FakeLink {
  // The answer of HasReal: nonzero means a data connection already exists, and the session then
  // opens none of its own.
  int32_t real = 0;
  std::vector<std::string> names;
  // Runs parallel to names and must be as long, because Establish looks up the result by id - 1.
  std::vector<bool> connects;
  std::vector<std::string> tried;
  // One handle and cache mode per release, in call order.
  std::vector<std::pair<uintptr_t, uint32_t>> released;

  static FakeLink* Self(void* s) { return static_cast<FakeLink*>(s); }
  static int32_t HasReal(void* s) { return Self(s)->real; }
  static int32_t Enum(void* s, uint32_t i, NetDestination* out) {
    // An index past the last name returns -1, which is how the list ends; an empty FakeLink fails
    // on the first call.
    if (i >= Self(s)->names.size()) return -1;
    strncpy(out->description, Self(s)->names[i].c_str(), NET_DESCRIPTION_MAX);
    out->id = i + 1;
    return 0;
  }
  static int32_t Establish(void* s, const NetDestination* d, uint32_t, uintptr_t* handle) {
    // Recorded before the outcome is decided, so tried lists the failed attempts too.
    Self(s)->tried.push_back(d->description);
    if (!Self(s)->connects[d->id - 1]) return -1;
    *handle = 100 + d->id;
    return 0;
  }
  static int32_t Release(void* s, uintptr_t h, uint32_t mode) {
    Self(s)->released.emplace_back(h, mode);
    return 0;
  }
  // The table holds a pointer to this object, so a FakeLink must stay alive and in place while its
  // ops are set.
  NetLinkOps ops{this, HasReal, Enum, Establish, Release};
};

class NetSessionTest : public EngineDeviceTest {
 protected:
  void SetUp() override {
    EngineDeviceTest::SetUp();
    for (const char* n : {"ZD_NET_CONN", "ZD_NET_RELMODE", "ZD_NET_IDLE_MS", "ZD_NET_CONNECT_MS", "KRTMAKER",
                          "KRTSERIALNBR", "KRTPHONENBR"})
      SetEnv(n, nullptr);
  }
  // The ops belong to a FakeLink local to the test, which is gone by now, so the pointer to it
  // must be dropped.
  void TearDown() override { NetSetLinkOps(nullptr); }
  ZdContext ctx_{0};
};

TEST_F(NetSessionTest, LoopbackOnlyDeviceOpensAConnectionAndReleasesIt) {
  FakeLink link;
  link.names = {"Work", "Internet"};
  link.connects = {true, true};
  NetSetLinkOps(&link.ops);
  NetSession* s = NetSession::Create(&ctx_);
  ASSERT_NE(s, nullptr);
  // Work connects, so the second destination is never tried.
  EXPECT_EQ(link.tried, std::vector<std::string>{"Work"});
  // Set after Create and still honoured, so the release mode is read when the session is
  // destroyed.
  SetEnv("ZD_NET_RELMODE", "0");
  NetSession::Destroy(s);
  ASSERT_EQ(link.released.size(), 1u);
  // Handle 101 is 100 plus id 1, the id of the first destination.
  EXPECT_EQ(link.released[0], (std::pair<uintptr_t, uint32_t>{101, 0})) << "released with cache mode 0";

  link.real = 1;  // a device with a data connection opens none and releases none
  link.tried.clear();
  link.released.clear();
  s = NetSession::Create(&ctx_);
  ASSERT_NE(s, nullptr);
  NetSession::Destroy(s);
  EXPECT_TRUE(link.tried.empty());
  EXPECT_TRUE(link.released.empty());
}

TEST_F(NetSessionTest, NamedDestinationFirstThenEveryOne) {
  // The first row matches the name without regard to case. In the second, Internet is tried and
  // fails, then the list is walked from its start, where Work connects and ends the search. An
  // unknown name goes straight to the walk.
  const struct {
    const char* wanted;
    std::vector<bool> connects;
    std::vector<std::string> tried;
    uint32_t error;  // 0: connected
  } cases[] = {
      {"internet", {true, true, true}, {"Internet"}, 0},
      {"Internet", {true, false, true}, {"Internet", "Work"}, 0},  // exists but fails: all from the first
      {"Missing", {false, false, true}, {"Work", "Internet", "Wap"}, 0},
      {"Missing", {false, false, false}, {"Work", "Internet", "Wap"}, ZD_E_NET_CONNECT},
      {nullptr, {false, false, false}, {"Work", "Internet", "Wap"}, ZD_E_NET_CONNECT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted ? c.wanted : "(none)");
    FakeLink link;
    link.names = {"Work", "Internet", "Wap"};
    link.connects = c.connects;
    NetSetLinkOps(&link.ops);
    SetEnv("ZD_NET_CONN", c.wanted);
    NetSession* s = NetSession::Create(&ctx_);
    EXPECT_EQ(link.tried, c.tried);
    if (c.error == 0) {
      ASSERT_NE(s, nullptr);
      NetSession::Destroy(s);
      // Failed attempts produced no handle, so there is exactly one to release.
      EXPECT_EQ(link.released.size(), 1u);
    } else {
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(ctx_.error, c.error);
      EXPECT_TRUE(link.released.empty());
    }
  }
  // Here the walk has nothing to try, and the error differs from the one given when destinations
  // exist but none connects.
  FakeLink none;
  NetSetLinkOps(&none.ops);
  SetEnv("ZD_NET_CONN", "Missing");
  EXPECT_EQ(NetSession::Create(&ctx_), nullptr);
  EXPECT_EQ(ctx_.error, ZD_E_NET_DESTINATION) << "a named destination in an empty list";
}

TEST_F(NetSessionTest, ClientFailuresBecomeEngineErrorsAndTimeOutsComeFromTheEnvironment) {
  FakeLink link;
  link.real = 1;
  NetSetLinkOps(&link.ops);
  SetEnv("ZD_NET_IDLE_MS", "250");
  SetEnv("ZD_NET_CONNECT_MS", "10");  // below the least: the default stands
  NetSession* s = NetSession::Create(&ctx_);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->http.idleTimeoutMs, 250u);
  EXPECT_EQ(s->http.connectTimeoutMs, VHTTP_CONNECT_TIMEOUT_MS);
  const HttpOps ops = {nullptr, nullptr, nullptr};
  // The null callbacks are never reached because the scheme is refused first.
  EXPECT_EQ(NetSession::Request(s, "GET", "https://127.0.0.1/x", &ops, nullptr), -1);
  // The client's number is added to a base, so the engine error still tells which client failure
  // it was.
  EXPECT_EQ(ctx_.error, ZD_E_HTTP_BASE + (uint32_t)VHTTP_E_SCHEME);
  NetSession::Destroy(s);
}

TEST_F(NetSessionTest, AnyLoopbackAddressMeansNoDataConnection) {
  addrinfo hints{};
  // Numeric addresses only, so the test makes no name lookup and needs no network.
  hints.ai_flags = AI_NUMERICHOST;
  const auto list = [&](const char* a, const char* b) {
    addrinfo* x = nullptr;
    addrinfo* y = nullptr;
    EXPECT_EQ(getaddrinfo(a, "10", &hints, &x), 0);
    if (b) {
      EXPECT_EQ(getaddrinfo(b, "10", &hints, &y), 0);
      addrinfo* end = x;
      while (end->ai_next) end = end->ai_next;
      end->ai_next = y;  // freed with x below
    }
    const int32_t real = NetAddressesAreReal(x);
    freeaddrinfo(x);
    return real;
  };
  EXPECT_EQ(list("127.0.0.1", nullptr), 0);
  // The loopback address comes second, so looking at the first entry alone would give the wrong
  // answer.
  EXPECT_EQ(list("10.1.2.3", "127.0.0.1"), 0);
  EXPECT_EQ(list("::1", nullptr), 0);
  EXPECT_EQ(list("10.1.2.3", nullptr), 1);
}

TEST_F(NetSessionTest, DeviceIdentityFromTheEnvironmentWithDefaults) {
  DeviceIdentity id;
  GetDeviceIdentity(&ctx_, &id);
  EXPECT_STREQ(id.maker, "orv");
  EXPECT_STREQ(id.serialNumber, "0") << "no telephony: the default";
  EXPECT_STREQ(id.phoneNumber, "0");
  // This text yields an empty maker, unlike an unset variable, which yields the default.
  SetEnv("KRTMAKER", "(nil)");
  SetEnv("KRTSERIALNBR", std::string(80, '7').c_str());
  SetEnv("KRTPHONENBR", "+49 30&1");
  GetDeviceIdentity(&ctx_, &id);
  EXPECT_STREQ(id.maker, "");
  // 80 digits are cut to 63, and the maker below is cut from 10 characters to 7; overlong values
  // are shortened, not refused.
  EXPECT_EQ(std::string(id.serialNumber), std::string(63, '7'));
  EXPECT_STREQ(id.phoneNumber, "+49 30&1");
  SetEnv("KRTMAKER", "0123456789");
  GetDeviceIdentity(&ctx_, &id);
  EXPECT_STREQ(id.maker, "0123456");
}

TEST_F(NetSessionTest, IdDomainsAndThePruneFallback) {
  SdbRange r{0, 0};
  // Both ends are hexadecimal, separated by a colon.
  EXPECT_EQ(IdDomainParse("00000001:0FFFFFFF", &r), 0);
  EXPECT_EQ(r.low, 1u);
  EXPECT_EQ(r.high, 0x0FFFFFFFu);
  // Refused are a missing end, a low end above the high one, trailing characters, more than 8
  // digits and a blank before the colon.
  for (const char* bad : {"", "1", "1:", ":2", "5:4", "1:2x", "123456789:2", "1 :2"})
    EXPECT_EQ(IdDomainParse(bad, &r), -1) << bad;

  // A section without a usable IdDomain prunes with the range its deltas were applied in.
  IniStore* cfg = IniStore::Load(&ctx_, nullptr);
  // Loading from a null stream gives an empty store that the test fills itself.
  ASSERT_NE(cfg, nullptr);
  IniStore::SetValue(cfg, "default", "IdDomain", "00000001:000000FF");
  IniStore::SetValue(cfg, "extra", "IdDomain", "no colon");
  SdbRange ranges[UPD_DOMAINS_MAX];
  // The section with the unusable value still counts, so two ranges come back and the second holds
  // the fallback.
  ASSERT_EQ(UpdateCollectDomains(cfg, ranges, UPD_DOMAINS_MAX), 2u);
  EXPECT_EQ(ranges[1].low, UPD_DELTA_FALLBACK_LOW);
  EXPECT_EQ(ranges[1].high, UPD_DELTA_FALLBACK_HIGH);
  IniStore::Close(cfg, 0);
  // With a count of 0 the null database is accepted, so an empty range list can't be taken to mean
  // that every record lies outside.
  EXPECT_EQ(UpdatePruneOutside(nullptr, ranges, 0), 0) << "zero ranges prune nothing";
}

}  // namespace
