/*
 * Checks two things derived from the host and its settings: the screen measurements used for
 * layout, and the service addresses for an environment level. ScreenMetrics::load takes size,
 * orientation, system and home indicator from the host once, and updateLayout later changes the
 * sides and the full-screen flag. Endpoints and the lottery hosts are looked up by level in a
 * Settings object that the tests fill themselves.
 */
#include <gtest/gtest.h>

#include "foundation/tulva_string.h"
#include "foundation/tulva_util.h"
#include "headless/headless_host.h"

namespace tulva {
namespace {

using headless::HeadlessHost;

struct MetricsCase {
  const char* name;
  platform::ScreenSize raw;
  bool portrait;
  double scale, width, height;
};

class ScreenMetricsTest : public ::testing::TestWithParam<MetricsCase> {};

TEST_P(ScreenMetricsTest, NormalisesTheSidesToTheOrientation) {
  HeadlessHost host;
  host.properties.screen = GetParam().raw;
  host.properties.portrait = GetParam().portrait;
  const ScreenMetrics m = ScreenMetrics::load(host);
  // The expected scale is the shorter side divided by 375, whichever way round the host reports
  // the sides: 414 / 375 = 1.104, and 375 / 375 = 1 for both 667-point screens.
  EXPECT_NEAR(m.scale, GetParam().scale, 1e-9);
  EXPECT_EQ(m.screenWidth, GetParam().width);
  EXPECT_EQ(m.screenHeight, GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ScreenMetricsTest,
    ::testing::Values(MetricsCase{"landscape667", {667, 375}, false, 1, 667, 375},
                      MetricsCase{"portraitReportedLandscape", {667, 375}, true, 1, 375, 667},
                      MetricsCase{"portrait375", {375, 667}, true, 1, 375, 667},
                      MetricsCase{"wide414", {414, 896}, true, 1.104, 414, 896}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ScreenMetrics, LayoutUpdatesNeverChangeTheScale) {
  HeadlessHost host;
  ScreenMetrics m = ScreenMetrics::load(host);
  // Sides of 1334 by 750 would give a scale of 2 if it were worked out again, yet it must keep the
  // value from load.
  m.updateLayout(true, false, 1334, 750);
  EXPECT_EQ(m.scale, 1);
  EXPECT_EQ(m.screenWidth, 1334);
  EXPECT_EQ(m.screenHeight, 750);
  EXPECT_FALSE(m.isPortraitFullScreen);
  // With the second flag set, the same two numbers are swapped to portrait, so the width becomes
  // 750.
  m.updateLayout(true, true, 1334, 750);
  EXPECT_EQ(m.screenWidth, 750);
  EXPECT_TRUE(m.isPortraitFullScreen);
}

TEST(ScreenMetrics, TheHomeIndicatorCountsOnlyOnIosWhenTheBridgeAnswers) {
  HeadlessHost host;
  host.properties.homeIndicator = true;
  EXPECT_TRUE(ScreenMetrics::load(host).is_iPhoneX);
  // An empty optional stands for a bridge that gives no answer, which counts as no indicator.
  host.properties.homeIndicator = std::nullopt;
  EXPECT_FALSE(ScreenMetrics::load(host).is_iPhoneX);
  host.properties.homeIndicator = true;
  host.properties.os = platform::Os::android;
  EXPECT_FALSE(ScreenMetrics::load(host).is_iPhoneX);
}

TEST(Endpoints, PreReleaseSharesProductionAndHighLevelsAreDevelopment) {
  platform::Settings settings;
  settings.set("service.production", "https://live.example/api/");
  settings.set("service.test", "https://test.example/api/");
  settings.set("service.development", "https://dev.example/api/");
  struct Case {
    int level;
    const char* head;
  } cases[] = {{0, "https://live.example/api/"}, {1, "https://live.example/api/"},
               {2, "https://test.example/api/"}, {3, "https://dev.example/api/"},
               {7, "https://dev.example/api/"},  {-1, "https://dev.example/api/"}};
  // Levels 0 and 1 share the live address, 2 is test, and the rest, negative ones included, fall
  // through to development. The path is appended directly, so a base address has to end with a
  // slash.
  for (const Case& c : cases) {
    const Endpoints e = Endpoints::forLevel(settings, c.level);
    EXPECT_EQ(e.TULVA_HTTP_HEAD, c.head) << "level " << c.level;
    EXPECT_EQ(e.TULVA_HTTP_POST_PARTICIPATE,
              std::string(c.head) + "v2/hy_streamer_tag/post_participate");
  }
}

TEST(Endpoints, LotteryHostsHaveOneAddressPerLevelWithoutTheApiSegment) {
  platform::Settings settings;
  // pointAt gives the settings one common root, to which serviceBase adds "api/" while lotteryHost
  // does not. The later set replaces the level 1 lottery address and leaves level 0 as it was.
  settings.pointAt("http://127.0.0.1:9000/");
  settings.set("lottery.prerelease", "https://pre.example/");
  EXPECT_EQ(settings.lotteryHost(0), "http://127.0.0.1:9000/");
  EXPECT_EQ(settings.lotteryHost(1), "https://pre.example/");
  EXPECT_EQ(settings.serviceBase(0), "http://127.0.0.1:9000/api/");
}

}  // namespace
}  // namespace tulva
