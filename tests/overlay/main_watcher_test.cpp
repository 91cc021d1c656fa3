/*
 * Checks how the overlay page starts for a watcher and what it does with the tag documents of the
 * room. showWatcher clears the cached overlay keys and asks for the watcher information; a
 * streamer id in the cache then leads to the tag list, and the list leads to one fetch per
 * document. A usable document sends a beacon and may open a widget. The fake host holds requests
 * until a test answers them, so each test decides which step succeeds. markSent sets the point
 * from which sentTo counts, and has to come after any traffic a test wants to ignore.
 */
#include "main_fixture.h"

namespace tulva::overlay::testing {
namespace {

using WatcherStart = OverlayTest;

// The delete has to be the first recorded event, before the request, or values of an earlier room
// could be read as those of this one. The configuration token is not among the eight keys and must
// survive, since it does not belong to the room.
TEST_F(WatcherStart, ClearsTheEightOverlayKeysInOneBatchThenAsksWhoIsWatching) {
  host.presetCache(keys::TULVA_ACTIVE_STREAMER_ID, "old");
  host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, "console keeps this");
  showWatcher();
  const auto events = host.events();
  ASSERT_GE(events.size(), 2u);
  ASSERT_TRUE(events[0].contains("cacheDelete"));
  EXPECT_EQ(events[0]["cacheDelete"].size(), 8u);
  EXPECT_FALSE(host.cacheRead(keys::TULVA_ACTIVE_STREAMER_ID));
  EXPECT_EQ(host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN), "console keeps this");

  const auto info = sentTo(kWatcherInfo);
  ASSERT_EQ(info.size(), 1u);
  // Comparing the dumped text fixes the order of the fields and their type as well: the ids travel
  // as strings.
  EXPECT_EQ(info[0].form.dump(), R"({"platformId":"100","roomId":"200","uid":"u1"})");
}

// A guest still gets the request, just without the uid field. A missing platform or room id stops
// the request altogether.
TEST_F(WatcherStart, SendsNoUidForAGuestAndNothingWithoutPlatformOrRoom) {
  host.properties.user = nullptr;
  showWatcher();
  ASSERT_EQ(sentTo(kWatcherInfo).size(), 1u);
  EXPECT_FALSE(sentTo(kWatcherInfo)[0].form.contains("uid"));

  for (bool dropPlatform : {true, false}) {
    // Resetting the properties brings back the default user and the id dropped in the previous
    // pass, so exactly one id is missing each time.
    host.properties = {};
    if (dropPlatform) {
      host.properties.platformId.reset();
    } else {
      host.properties.roomId.reset();
    }
    load();
    markSent();
    showWatcher();
    EXPECT_TRUE(sentTo(kWatcherInfo).empty()) << (dropPlatform ? "no platform id" : "no room id");
  }
}

// Values reach the cache as text whatever their JSON type: the number 5 becomes "5" and the string
// "3" stays "3". The login flag has no field in the reply; it is set because a usable reply came.
TEST_F(WatcherStart, SavesTheWatcherInformationAndAsksForTheRoomsTags) {
  showWatcher();
  ASSERT_TRUE(host.replyOk(kWatcherInfo, {{"streamer_id", "s1"},
                                          {"isFollowed", 2},
                                          {"nickname", "小明"},
                                          {"avatar", "http://a/1.png"},
                                          {"platformLevel", 5},
                                          {"roomLevel", "3"},
                                          {"watcherToken", "wt"}}));
  EXPECT_EQ(host.cacheRead(keys::TULVA_ACTIVE_STREAMER_ID), "s1");
  EXPECT_EQ(host.cacheRead(keys::TULVA_ACTIVE_USER_LOGIN), "true");
  EXPECT_EQ(host.cacheRead(keys::TULVA_ACTIVE_USER_FOLLOWED), "2");
  EXPECT_EQ(host.cacheRead(keys::TULVA_ACTIVE_USER_NICK_NAME), "小明");
  EXPECT_EQ(host.cacheRead(keys::TULVA_ACTIVE_USER_AVATAR), "http://a/1.png");
  EXPECT_EQ(host.cacheRead(keys::TULVA_ACTIVE_USER_PLATFROM_LEVEL), "5");
  EXPECT_EQ(host.cacheRead(keys::TULVA_ACTIVE_USER_ROOM_LEVEL), "3");
  EXPECT_EQ(host.cacheRead(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN), "wt");

  // The saved streamer id goes out in the query and the form stays empty, unlike the watcher
  // information request, which uses the form.
  const auto list = sentTo(kTagList);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].query.dump(), R"({"streamer_id":"s1"})");
  EXPECT_TRUE(list[0].form.empty());
}

// Replies after which nothing is saved and, the keys having been cleared,
// no tag list is asked for.
TEST_F(WatcherStart, AWatcherInfoReplyThatIsNotUsableSavesNothing) {
  // The cases cover a missing id, a failed or wrongly typed status, missing or wrongly typed data,
  // text that is not JSON, and a failed transfer. The status must be the number 0: the text "0"
  // counts as a failure even with a valid id beside it.
  const struct {
    const char* what;
    Json reply;
    Json error;
  } cases[] = {
      {"no streamer id", Json{{"status", 0}, {"data", {{"watcherToken", "wt"}, {"nickname", "n"}}}},
       nullptr},
      {"failed status", Json{{"status", 2}, {"data", {{"streamer_id", "s1"}}}}, nullptr},
      {"no data", Json{{"status", 0}}, nullptr},
      {"data of the wrong kind", Json{{"status", 0}, {"data", "s1"}}, nullptr},
      {"not JSON", Json("<html>"), nullptr},
      {"status as text", Json{{"status", "0"}, {"data", {{"streamer_id", "s1"}}}}, nullptr},
      {"transfer failed", nullptr, Json{{"status", 502}}},
  };
  for (const auto& c : cases) {
    load();
    showWatcher();
    // Draining the events here removes the key clearing and the request itself, so whatever
    // takeEvents returns later was caused by the reply.
    host.takeEvents();
    markSent();
    ASSERT_TRUE(host.reply(kWatcherInfo, c.reply, c.error)) << c.what;
    EXPECT_TRUE(host.takeEvents().empty()) << c.what << ": nothing saved, nothing sent";
    EXPECT_FALSE(host.cacheRead(keys::TULVA_ACTIVE_STREAMER_ID)) << c.what;
    // The page still takes a create message: it needs no watcher information.
    push("hy_CreateStreamerTag", voteTag("t1", {0, 0}));
    EXPECT_TRUE(shows("今晚吃什么")) << c.what;
    // The page is closed before the next case loads a new one, so no widget or pending work
    // carries over.
    call("onDestroy");
  }
}

// The step to the tag list looks at the cached streamer id and not at the success of the reply.
// With batch delete unavailable the old id is still there, so even status 1 leads to a request for
// "s-old".
TEST_F(WatcherStart, WithoutBatchDeleteAnOldStreamerIdStillLeadsToTheTagList) {
  host.properties.batchDelete = false;
  host.presetCache(keys::TULVA_ACTIVE_STREAMER_ID, "s-old");
  showWatcher();
  ASSERT_TRUE(host.reply(kWatcherInfo, Json{{"status", 1}}));
  const auto list = sentTo(kTagList);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].query["streamer_id"], "s-old");
}

using TagDocuments = OverlayTest;

// Both requests are out before either document is answered, so a slow document cannot hold up the
// other.
TEST_F(TagDocuments, EveryListedDocumentIsFetchedAtOnceAndShownWithABeacon) {
  joinRoom({"a.json", "b.json"});
  EXPECT_EQ(sentTo("a.json").size(), 1u);
  EXPECT_EQ(sentTo("b.json").size(), 1u);
  EXPECT_EQ(sentTo("b.json")[0].method, platform::HttpRequest::Method::get);
  EXPECT_TRUE(sentTo("b.json")[0].query.empty());

  // Documents come as raw text from the content network.
  ASSERT_TRUE(host.reply("a.json", Json(voteTag("t1", {1, 2}).dump())));
  // b.json is still unanswered, so the single beacon belongs to a.json: a beacon follows the
  // arrival of a document, not its request. The vote's id fills both cid and ptid.
  const auto beacons = sentTo(kBeacon);
  ASSERT_EQ(beacons.size(), 1u);
  EXPECT_EQ(beacons[0].query["cat"], "12");
  EXPECT_EQ(beacons[0].query["cid"], "t1");
  EXPECT_EQ(beacons[0].query["ptid"], "t1");
  EXPECT_TRUE(shows("今晚吃什么"));
  EXPECT_EQ(current().at("vote"), "t1");
}

// The type that counts is the one inside "ads". Both map keys are checked, so opening the like
// widget in addition to the vote would fail too.
TEST_F(TagDocuments, ADocumentIsRoutedByTheTypeInItsContent) {
  joinRoom({"a.json"});
  Json doc = voteTag("t1", {0, 0});
  doc["t"] = 4;  // a stray top-level type must not send the vote to the like widget
  ASSERT_TRUE(host.reply("a.json", doc));
  EXPECT_TRUE(shows("今晚吃什么"));
  EXPECT_EQ(current().count("vote"), 1u);
  EXPECT_EQ(current().count("like"), 0u);
}

// The beacon depends on the document being usable, not on a widget being opened. Type 2 passes the
// checks and is reported, but nothing becomes current.
TEST_F(TagDocuments, ALotteryDocumentIsReportedButNotShown) {
  joinRoom({"a.json"});
  ASSERT_TRUE(host.reply("a.json", Json{{"_id", "d1"}, {"ads", {{"t", 2}, {"title", "抽奖"}}}}));
  EXPECT_EQ(sentTo(kBeacon).size(), 1u);
  EXPECT_TRUE(current().empty());
  EXPECT_FALSE(shows("抽奖"));
}

// A document needs an "_id" and an "ads" object. The case with "ads" given as the text "[1]" shows
// that text inside a document is not parsed a second time.
TEST_F(TagDocuments, AnUnusableDocumentIsDroppedWithoutABeacon) {
  const struct {
    const char* what;
    Json document;
    Json error;
  } cases[] = {
      {"not JSON", Json("{\"_id\":"), nullptr},
      {"no ads", Json{{"_id", "t1"}, {"t", 1}}, nullptr},
      {"ads not an object", Json{{"_id", "t1"}, {"ads", "[1]"}}, nullptr},
      {"no _id", Json{{"ads", {{"t", 1}}}}, nullptr},
      {"a list", Json::array({1, 2}), nullptr},
      {"nothing, transfer failed", nullptr, Json{{"status", 404}}},
  };
  for (const auto& c : cases) {
    load();
    markSent();
    joinRoom({"a.json"});
    ASSERT_TRUE(host.reply("a.json", c.document, c.error)) << c.what;
    EXPECT_TRUE(sentTo(kBeacon).empty()) << c.what;
    EXPECT_TRUE(current().empty()) << c.what;
  }
}

// A failed status wins over a valid list: status 1 with a good address still fetches nothing.
// Entries that are numbers, null or empty text are skipped without harm to the page.
TEST_F(TagDocuments, AnEmptyOrUnusableListShowsNothingAndKeepsThePageUsable) {
  const struct {
    const char* what;
    Json reply;
  } cases[] = {
      {"empty list", Json{{"status", 0}, {"data", {{"cdn", Json::array()}}}}},
      {"failed status", Json{{"status", 1}, {"data", {{"cdn", {"http://cdn/a.json"}}}}}},
      {"no data", Json{{"status", 0}}},
      {"no cdn", Json{{"status", 0}, {"data", Json::object()}}},
      {"cdn not a list", Json{{"status", 0}, {"data", {{"cdn", "http://cdn/a.json"}}}}},
      {"cdn of non-addresses", Json{{"status", 0}, {"data", {{"cdn", {7, nullptr, ""}}}}}},
      {"not JSON", Json("oops")},
  };
  for (const auto& c : cases) {
    load();
    showWatcher();
    // The watcher information has to succeed first, because its streamer id is what triggers the
    // tag list request answered below.
    ASSERT_TRUE(host.replyOk(kWatcherInfo, {{"streamer_id", "s1"}}));
    markSent();
    ASSERT_TRUE(host.reply(kTagList, c.reply)) << c.what;
    // Looking at everything pending, and not at one address, also catches a fetch made from a bad
    // entry such as 7.
    EXPECT_TRUE(host.pending().empty()) << c.what << ": no document is fetched";
    push("hy_CreateStreamerTag", voteTag("t1", {0, 0}));
    EXPECT_TRUE(shows("今晚吃什么")) << c.what;
  }
}

}  // namespace
}  // namespace tulva::overlay::testing
