/*
 * Checks the cache housekeeping helpers against a headless host whose clock stands at kNowMs. A
 * marker is a cache entry whose key starts with a prefix and whose value is the time of writing in
 * seconds. writeMarker makes such entries, sweepMarkers removes the stale ones, and the tests read
 * the result back through cacheRead and the host's event record. The later tests check that the
 * two key groups stay apart, and how the host's user value becomes a uid.
 */
#include <gtest/gtest.h>

#include <set>

#include "foundation/tulva_string.h"
#include "headless/headless_host.h"

namespace tulva {
namespace {

using headless::HeadlessHost;
using Json = nlohmann::json;

constexpr std::int64_t kNowMs = 1700000000000;
constexpr std::int64_t kNow = kNowMs / 1000;

// Seeds markers around the one-day limit of 86400 seconds: t1 sits exactly on it, t2 is one second
// past it, and t3 is far older but under the other prefix.
class MarkerSweepTest : public ::testing::Test {
 protected:
  MarkerSweepTest() : host(kNowMs) {
    host.presetCache("huyu_vote_t1_u1", std::to_string(kNow - 86400));
    host.presetCache("huyu_vote_t2_u1", std::to_string(kNow - 86401));
    host.presetCache("huyu_riddle_t3_u1", std::to_string(kNow - 999999));
  }
  HeadlessHost host;
};

TEST_F(MarkerSweepTest, DeletesOnlyMarkersOlderThanADayUnderItsOwnPrefix) {
  sweepMarkers(host, keys::kVoteMarkerPrefix);
  EXPECT_TRUE(host.cacheRead("huyu_vote_t1_u1")) << "exactly 24 hours old survives";
  EXPECT_FALSE(host.cacheRead("huyu_vote_t2_u1"));
  EXPECT_TRUE(host.cacheRead("huyu_riddle_t3_u1")) << "another prefix is another sweep";
  // Presetting the cache leaves no event, so the single record expected here is the sweep's own
  // batch, naming just t2.
  const auto events = host.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["cacheDelete"].dump(), R"(["huyu_vote_t2_u1"])");
}

TEST_F(MarkerSweepTest, NeedsThePrefixReadAndTheBatchDelete) {
  host.properties.prefixRead = false;
  sweepMarkers(host, keys::kVoteMarkerPrefix);
  EXPECT_TRUE(host.cacheRead("huyu_vote_t2_u1"));
  // Restored so that the second sweep can be stopped by the absent batch delete alone.
  host.properties.prefixRead = true;
  host.properties.batchDelete = false;
  sweepMarkers(host, keys::kVoteMarkerPrefix);
  EXPECT_TRUE(host.cacheRead("huyu_vote_t2_u1"));
}

TEST_F(MarkerSweepTest, AMarkerThatIsNotANumberIsLeftAlone) {
  host.presetCache("huyu_vote_t9_u1", "yesterday");
  sweepMarkers(host, keys::kVoteMarkerPrefix);
  EXPECT_EQ(host.cacheRead("huyu_vote_t9_u1"), "yesterday");
}

TEST(Markers, AreWrittenInWholeSecondsAndNeverForAnEmptyUser) {
  // The extra 999 ms must be cut off, not rounded up: 1700000000999 ms is stored as 1700000000.
  HeadlessHost host(kNowMs + 999);
  writeMarker(host, keys::kRiddleMarkerPrefix, "t7", "u1");
  EXPECT_EQ(host.cacheRead("huyu_riddle_t7_u1"), std::to_string(kNow));
  writeMarker(host, keys::kRiddleMarkerPrefix, "t7", "");
  EXPECT_EQ(host.cache().size(), 1u);
}

TEST(CacheKeys, EachPageStartClearsItsOwnGroupInOneBatch) {
  EXPECT_EQ(keys::overlayKeys().size(), 8u);
  EXPECT_EQ(keys::consoleKeys().size(), 12u);
  // The begin and end iterators come from separate calls, so these getters must hand out the same
  // container each time, not a fresh copy.
  std::set<std::string> overlay(keys::overlayKeys().begin(), keys::overlayKeys().end());
  for (const std::string& key : keys::consoleKeys()) {
    EXPECT_EQ(overlay.count(key), 0u) << key << " belongs to one page only";
  }
  std::set<std::string> all(keys::all().begin(), keys::all().end());
  EXPECT_EQ(all.size(), keys::all().size()) << "key texts are distinct";
  // A key that began with a marker prefix would come within reach of sweepMarkers.
  for (const std::string& key : all) {
    EXPECT_FALSE(key.starts_with(keys::kVoteMarkerPrefix));
    EXPECT_FALSE(key.starts_with(keys::kRiddleMarkerPrefix));
  }

  HeadlessHost host;
  host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, "tok");
  host.presetCache(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN, "wtok");
  clearKeys(host, keys::overlayKeys());
  EXPECT_EQ(host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN), "tok");
  EXPECT_FALSE(host.cacheRead(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN));

  host.properties.batchDelete = false;
  clearKeys(host, keys::consoleKeys());
  EXPECT_EQ(host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN), "tok")
      << "without batch delete the old values stay";
}

TEST(LoggedInUid, ReadsTheUidFromTextObjectsOrNothing) {
  HeadlessHost host;
  struct Case {
    Json user;
    const char* uid;
  } cases[] = {{Json{{"uid", "u9"}}, "u9"}, {Json(R"({"uid": 12})"), "12"},
               {Json("not json"), ""},      {nullptr, ""},
               {Json{{"name", "x"}}, ""},   {Json::array({1, 2}), ""}};
  // A uid may arrive as text or as a number, in an object or in JSON text. The numeric 12 comes
  // back as "12", and a value without a uid gives an empty string.
  for (const Case& c : cases) {
    host.properties.user = c.user;
    EXPECT_EQ(loggedInUid(host), c.uid) << c.user.dump();
  }
}

}  // namespace
}  // namespace tulva
