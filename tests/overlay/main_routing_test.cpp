// The dispatcher with every widget it opens: each type lands in its own
// widget, in its own key, and the one-at-a-time rule closes whichever
// widget is on screen. Only what the dispatcher owns is checked here (keys,
// beacons, which widget roots are on the window); each widget's own
// drawing has its own tests.

#include "main_fixture.h"

namespace tulva::overlay::testing {
namespace {

class Routing : public OverlayTest {
 protected:
  void SetUp() override {
    host.properties.user = nullptr;
    showWatcher();
    host.reply(kWatcherInfo, Json{{"status", 1}});
    markSent();
  }
  // Widget roots on the window besides the dispatcher's own.
  std::size_t widgetsOnScreen() const {
    std::size_t n = 0;
    for (const auto& child : page->context().scene.root().children()) {
      if (child.get() != overlay->active_main.rootView() && !child->hidden()) ++n;
    }
    return n;
  }
};

TEST_F(Routing, EachTypeOpensInItsOwnKey) {
  const struct {
    Json tag;
    const char* key;
  } cases[] = {
      {voteTag("v1", {0, 0}), "vote"}, {riddleTag("r1"), "riddle"}, {likeTag("l1"), "like"}};
  for (const auto& c : cases) {
    push("hy_CreateStreamerTag", c.tag);
    ASSERT_EQ(current().size(), 1u) << c.key << ": the one before was closed";
    EXPECT_EQ(current().begin()->first, c.key);
    EXPECT_EQ(current().begin()->second, c.tag["_id"]);
    EXPECT_EQ(widgetsOnScreen(), 1u) << c.key;
  }
  EXPECT_EQ(sentTo(kBeacon).size(), 3u);
}

TEST_F(Routing, ALotteryClosesALikeOfAnotherIdAndShowsNothing) {
  push("hy_CreateStreamerTag", likeTag("l1"));
  ASSERT_EQ(widgetsOnScreen(), 1u);
  push("hy_CreateStreamerTag", Json{{"_id", "d1"}, {"t", 2}, {"ads", {{"t", 2}}}});
  EXPECT_TRUE(current().empty());
  EXPECT_EQ(widgetsOnScreen(), 0u);
  EXPECT_EQ(sentTo(kBeacon).size(), 2u);
}

TEST_F(Routing, ARiddleAndALikeCloseThroughTheirOwnReport) {
  push("hy_CreateStreamerTag", riddleTag("r1"));
  overlay->active_riddle_client.onDestroy();
  EXPECT_TRUE(current().empty());
  push("hy_CreateStreamerTag", likeTag("l1"));
  overlay->active_like.onDestroy();
  EXPECT_TRUE(current().empty());
}

TEST_F(Routing, TheStreamerModeOpensEachTypesStreamerWidget) {
  const struct {
    Json tag;
    const char* key;
  } cases[] = {
      {voteTag("v1", {0, 0}), "vote"}, {riddleTag("r1"), "riddle"}, {likeTag("l1"), "like"}};
  for (const auto& c : cases) {
    load();
    host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, "st");
    showStreamer(c.tag);
    EXPECT_EQ(current().count(c.key), 1u) << c.key;
    EXPECT_EQ(widgetsOnScreen(), 1u) << c.key;
    call("onDestroy");
    EXPECT_EQ(widgetsOnScreen(), 0u) << c.key << ": closing the page closes its streamer widget";
    EXPECT_TRUE(current().empty());
  }
}

TEST_F(Routing, EndAndSyncMessagesOfEveryTypeAreSafeWithNothingOnScreen) {
  // Each widget decides what an end or sync without its interaction means;
  // none of them may take the page down.
  for (const char* type : {"hy_RemoveStreamerTag", "hy_SyncTagData"}) {
    for (const Json& tag : {riddleTag("r9"), likeTag("l9")}) {
      push(type, tag);
      push(type, Json{{"t", tag["t"]}});
      push(type, Json{{"t", tag["t"]}, {"_id", 5}, {"count", "many"}, {"guessUserList", "x"}});
    }
  }
  EXPECT_TRUE(current().empty());
}

}  // namespace
}  // namespace tulva::overlay::testing
