// Inputs the fuzzer (fuzz/overlay_messages) found that broke the overlay
// page, each reduced to the few steps that matter and replayed on the
// headless host the way a room would deliver them.

#include <gtest/gtest.h>

#include "main_fixture.h"

namespace tulva::overlay::testing {
namespace {

Json likeTag(const std::string& id) {
  return {{"_id", id},
          {"t", 4},
          {"ads", {{"t", 4}, {"title", "点赞"}, {"likeImage", "https://img.example/like.png"}}},
          {"count", 12}};
}

Json riddleTag(const std::string& id) {
  return {{"_id", id},
          {"t", 3},
          {"ads",
           {{"t", 3},
            {"title", "猜字谜"},
            {"riddleTips", "一口咬掉牛尾巴"},
            {"riddleAnswer", "告"},
            {"participatePrice", 0}}},
          {"count", 7},
          {"guessCount", 0},
          {"riddleStatus", 1}};
}

class OverlayFuzzRegressions : public OverlayTest {
 protected:
  OverlayFuzzRegressions() { host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, "token"); }

  bool riddleBoardOnScreen() {
    ui::View* root = overlay->active_riddle_client.rootView();
    return root != nullptr && page->context().scene.isVisible(*root);
  }
};

// A create message opens the watchers' riddle board even on a streamer's
// page. The next interaction must close that board: closing only the
// streamer's riddle panel (which is not open) left the board on screen
// beside the new widget, for ever.
TEST_F(OverlayFuzzRegressions, StreamerPageClosesTheWatchersRiddleBoardForTheNextInteraction) {
  struct Case {
    const char* name;
    Json streamerTag;  // what the console handed over; null opens nothing
    Json next;         // the create message that must replace the riddle
  };
  const Case cases[] = {
      {"like shown, then a vote", likeTag("like-1"), voteTag("vote-1", {1, 2})},
      {"like shown, then a like", likeTag("like-1"), likeTag("like-2")},
      // The page took the text "null" as a tag: streamer mode, nothing shown.
      {"nothing shown, then a vote", "null", voteTag("vote-1", {0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load();
    showStreamer(c.streamerTag);
    push("hy_CreateStreamerTag", riddleTag("riddle-1"));
    ASSERT_TRUE(riddleBoardOnScreen());
    ASSERT_EQ(current().count("riddle"), 1u);

    push("hy_CreateStreamerTag", c.next);
    EXPECT_FALSE(riddleBoardOnScreen());
    EXPECT_FALSE(shows("一口咬掉牛尾巴")) << screen();
    EXPECT_EQ(current().size(), 1u);
    EXPECT_EQ(current().count("riddle"), 0u);

    call("onDestroy");
    EXPECT_EQ(host.activeTimers(), 0u);
    EXPECT_TRUE(page->context().scene.root().children().empty());
  }
}

// The room's documents race the push messages: a create message may open
// an interaction while the first lookup after show is still fetching, and a
// list may name more than one document. Every document goes through the
// one-at-a-time rule, so the page never shows (or registers) two at once;
// without it the like opened beside the riddle, both with keys set.
TEST_F(OverlayFuzzRegressions, DocumentsOfTheFirstLookupKeepOneInteractionOnScreen) {
  struct Case {
    const char* name;
    Json pushedFirst;  // a create message before the documents arrive; null for none
    std::vector<Json> documents;
    const char* shownKind;
    const char* shownId;
    std::size_t beacons;
  };
  const Case cases[] = {
      {"a riddle pushed, then a like's document",
       riddleTag("riddle-1"),
       {likeTag("like-1")},
       "like",
       "like-1",
       2},
      {"two documents",
       nullptr,
       {likeTag("like-1"), voteTag("vote-1", {1, 2})},
       "vote",
       "vote-1",
       2},
      // The document of the interaction a message already opened changes
      // nothing and sends no second beacon.
      {"the pushed vote's own document",
       voteTag("vote-1", {1, 2}),
       {voteTag("vote-1", {1, 2})},
       "vote",
       "vote-1",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load();
    markSent();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.documents.size(); ++i)
      names.push_back(std::to_string(i) + ".json");
    joinRoom(names);
    if (!c.pushedFirst.is_null()) push("hy_CreateStreamerTag", c.pushedFirst);
    for (std::size_t i = 0; i < c.documents.size(); ++i) {
      ASSERT_TRUE(host.reply(names[i], Json(c.documents[i].dump())));
    }
    EXPECT_EQ(current(), (std::map<std::string, std::string>{{c.shownKind, c.shownId}}));
    const bool vote = overlay->activeVote.rootView() != nullptr;
    const bool like = overlay->active_like.rootView() != nullptr;
    const bool riddle = overlay->active_riddle_client.rootView() != nullptr;
    EXPECT_EQ(int(vote) + int(like) + int(riddle), 1) << screen();
    EXPECT_EQ(sentTo(kBeacon).size(), c.beacons);
  }
}

}  // namespace
}  // namespace tulva::overlay::testing
