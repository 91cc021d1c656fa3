/*
 * Checks the tracking beacon: tulvaTrack builds one GET request from its three arguments and the
 * host's properties, and sends it without waiting for an answer. The constructor stores both
 * beacon addresses in the host settings, and the operating system and environment level decide
 * which one is used. The tests then read the recorded request back from the host.
 */
#include <gtest/gtest.h>

#include "headless/headless_host.h"
#include "overlay/tulva_track.h"

namespace tulva::overlay {
namespace {

using headless::HeadlessHost;
using Json = nlohmann::json;

constexpr const char* kProduction = "http://stats.example/track/v4/va.gif";
constexpr const char* kTest = "http://stats-test.example/track/v4/va.gif";

class BeaconTest : public ::testing::Test {
 protected:
  BeaconTest() {
    host.hostSettings.set("beacon.production", kProduction);
    host.hostSettings.set("beacon.test", kTest);
  }
  // Expects exactly one request so far, so it suits the first send of a test; later sends are read
  // with host.sent().back().
  const platform::HttpRequest& only() {
    EXPECT_EQ(host.sent().size(), 1u);
    return host.sent().back();
  }
  HeadlessHost host;
};

// The dumped query fixes the order of the parameters too. proj and vid come from the platform and
// room ids, and rs from the default screen, 375 by 667.
TEST_F(BeaconTest, SendsTheTenParametersInOrderAndWaitsForNothing) {
  tulvaTrack(host, "12", "t1", "t0");
  const auto& r = only();
  EXPECT_EQ(r.method, platform::HttpRequest::Method::get);
  EXPECT_EQ(r.url, kProduction);
  EXPECT_EQ(
      r.query.dump(),
      R"({"ssid":"","proj":"100","ch":"","vid":"200","cat":"12","tid":"","cid":"t1","ptid":"t0","pcid":"","rs":"375x667"})");
  EXPECT_TRUE(host.pending().empty()) << "fire and forget: no completion is waiting";
}

// A missing value keeps its key with empty text, so the query still has ten entries. The loop
// covers nine; rs is left out because the screen size is still known.
TEST_F(BeaconTest, AbsentValuesTravelEmpty) {
  host.properties.platformId.reset();
  host.properties.roomId.reset();
  tulvaTrack(host, nullptr, nullptr, nullptr);
  const auto& q = only().query;
  ASSERT_EQ(q.size(), 10u);
  for (const char* key : {"ssid", "proj", "ch", "vid", "cat", "tid", "cid", "ptid", "pcid"}) {
    EXPECT_EQ(q[key], "") << key;
  }
}

TEST_F(BeaconTest, ANumericIdTravelsAsItsText) {
  tulvaTrack(host, 12, 4711, nullptr);
  EXPECT_EQ(only().query["cat"], "12");
  EXPECT_EQ(host.sent().back().query["cid"], "4711");
}

// Width comes first even when the portrait flag disagrees. A fraction is kept, and a whole number
// gets no decimal point: 414.5 and 896 give "414.5x896".
TEST_F(BeaconTest, ScreenSizeIsSentAsReportedNotNormalised) {
  host.properties.screen = {812, 375};
  host.properties.portrait = true;  // the size is not turned to match
  tulvaTrack(host, "12", "t1", "t1");
  EXPECT_EQ(only().query["rs"], "812x375");
  host.properties.screen = {414.5, 896};
  tulvaTrack(host, "12", "t1", "t1");
  EXPECT_EQ(host.sent().back().query["rs"], "414.5x896");
}

struct AddressCase {
  platform::Os os;
  int env;
  const char* expected;
};

// On iOS levels 0 and 1 use the production address and 2 and above the test one. On Android the
// level makes no difference in the cases tried.
TEST_F(BeaconTest, AddressByPlatformAndEnvironmentLevel) {
  const AddressCase cases[] = {
      {platform::Os::ios, 0, kProduction},     {platform::Os::ios, 1, kProduction},
      {platform::Os::ios, 2, kTest},           {platform::Os::ios, 3, kTest},
      {platform::Os::ios, 7, kTest},           {platform::Os::android, 0, kProduction},
      {platform::Os::android, 2, kProduction}, {platform::Os::android, 7, kProduction},
  };
  for (const AddressCase& c : cases) {
    host.properties.os = c.os;
    host.properties.environmentLevel = c.env;
    tulvaTrack(host, "12", "t", "t");
    EXPECT_EQ(host.sent().back().url, c.expected)
        << (c.os == platform::Os::ios ? "ios" : "android") << " level " << c.env;
  }
}

}  // namespace
}  // namespace tulva::overlay
