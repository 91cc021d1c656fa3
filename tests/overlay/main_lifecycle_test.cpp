/*
 * Checks how the overlay page starts in streamer mode, how it closes and how it follows the size
 * of its window. The tests call entry functions such as show, updateLayout and onDestroy or fire
 * the host's window callbacks, then read the screen, the table of current ids and the requests
 * sent. The page is loaded at the first entry call, so a host property that is read at load must
 * be set before it or be followed by another load(). StreamerStart and PageLifecycle are aliases
 * of the plain fixture and only give their tests separate suite names.
 */
#include "main_fixture.h"
#include "ui/view.h"

namespace tulva::overlay::testing {
namespace {

using StreamerStart = OverlayTest;

TEST_F(StreamerStart, ShowsTheHandedOverTagInStreamerModeAndNothingElse) {
  host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, "st");
  showStreamer(voteTag("t1", {0, 0}).dump());  // the console hands it over as text
  // This label marks the streamer's view; a later test uses its absence to recognise the watcher's
  // view.
  EXPECT_TRUE(shows("结束投票"));
  EXPECT_EQ(current().at("vote"), "t1");
  EXPECT_TRUE(overlay->active_main.isAnchor());
  // The tag comes with the call itself, so neither of the watcher's two lookups is needed.
  EXPECT_TRUE(sentTo(kWatcherInfo).empty());
  EXPECT_TRUE(sentTo(kTagList).empty());
  EXPECT_TRUE(sentTo(kBeacon).empty()) << "streamer mode sends no beacon";
}

TEST_F(StreamerStart, ATagItCannotUseShowsNothingButStaysInStreamerMode) {
  // In order: text that does not parse, a tag without ads, type 2, which has no widget, a type
  // written as text instead of a number, and a value that is no object.
  const Json cases[] = {Json("{oops"), Json{{"_id", "t1"}},
                        Json{{"_id", "t1"}, {"ads", {{"t", 2}}}},
                        Json{{"_id", "t1"}, {"ads", {{"t", "1"}}}}, Json::array()};
  for (const Json& tag : cases) {
    // A new page for each case, so that the streamer mode checked below cannot be left over from
    // the case before.
    load();
    showStreamer(tag);
    EXPECT_TRUE(current().empty()) << tag.dump();
    EXPECT_TRUE(query->screen().empty()) << tag.dump();
    EXPECT_TRUE(overlay->active_main.isAnchor()) << tag.dump();
    EXPECT_TRUE(host.pending().empty()) << tag.dump();
  }
}

TEST_F(StreamerStart, ACreateMessageForAnotherVoteStillReplacesTheStreamersVote) {
  showStreamer(voteTag("t1", {0, 0}));
  Json other = voteTag("t2", {0, 0});
  // Both votes would otherwise have the same title, and the screen text could not tell them apart.
  other["ads"]["title"] = "别的投票";
  push("hy_CreateStreamerTag", other);
  EXPECT_TRUE(shows("别的投票"));
  EXPECT_FALSE(shows("结束投票")) << "a create message opens the watcher's view";
  EXPECT_EQ(sentTo(kBeacon).size(), 1u);
}

using PageLifecycle = OverlayTest;

TEST_F(PageLifecycle, OnDestroyClosesEverythingAndASecondOneDoesNothing) {
  joinRoom({"t1.json"});
  ASSERT_TRUE(host.reply("t1.json", voteTag("t1", {0, 0})));
  ASSERT_TRUE(shows("今晚吃什么"));
  call("onDestroy");
  EXPECT_TRUE(query->screen().empty()) << screen();
  EXPECT_TRUE(current().empty());
  EXPECT_TRUE(page->context().scene.root().children().empty());
  // Takes away the events of the first close, so that the check below sees only what the second
  // one causes.
  host.takeEvents();
  call("onDestroy");
  EXPECT_TRUE(host.takeEvents().empty());
}

TEST_F(PageLifecycle, OnDestroyAlsoClosesAnEndedVoteThatHasNoKey) {
  Json ended = voteTag("t3", {1, 0});
  ended["isDeleted"] = true;
  showWatcher();
  // An end message for a vote that is not on screen opens it without entering its id in the table.
  // Closing the page therefore cannot rely on the table to find what is open.
  push("hy_RemoveStreamerTag", ended);
  ASSERT_TRUE(shows("已结束"));
  call("onDestroy");
  EXPECT_FALSE(shows("已结束"));
}

TEST_F(PageLifecycle, ALaterShowStartsAfresh) {
  showStreamer(voteTag("t1", {0, 0}));
  call("onDestroy");
  ASSERT_FALSE(overlay->active_main.isAnchor());
  markSent();
  showWatcher();
  EXPECT_EQ(sentTo(kWatcherInfo).size(), 1u);
  // The watcher-info request is still unanswered here, so no streamer id has come in yet.
  host.windowHidden();
  host.windowShown();
  // Watcher mode again: the hidden callback counts, and without a streamer
  // id the due check is simply dropped.
  EXPECT_TRUE(sentTo(kTagList).empty());
}

TEST_F(PageLifecycle, AnswersAndTimersAfterThePageIsDeletedAreHarmless) {
  host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, "st");
  showStreamer(voteTag("t1", {0, 0}));
  host.advance(10000);  // a refresh is waiting for its answer
  ASSERT_EQ(pendingTo(kStreamerView), 1u);
  showWatcher();  // and a watcher-info request
  // Deletes the page while two requests are unanswered and the refresh timer is running. The
  // replies and callbacks below must not reach into the deleted objects.
  page.reset();
  host.reply(kStreamerView, Json{{"status", 0}, {"data", voteTag("t1", {5, 5})}});
  host.reply(kWatcherInfo, Json{{"status", 0}, {"data", {{"streamer_id", "s1"}}}});
  host.advance(60000);
  host.windowHidden();
  host.windowShown();
  host.windowLaidOut();
  // The s1 from the late watcher-info answer must not end up in the cache.
  EXPECT_FALSE(host.cacheRead(keys::TULVA_ACTIVE_STREAMER_ID));
}

class WindowLayout : public OverlayTest {
 protected:
  // Needs a loaded page, because overlay is null until load() has run.
  ui::Rect rootFrame() const { return overlay->active_main.rootView()->frame(); }
};

TEST_F(WindowLayout, PortraitGrowsToATallerWindowAndNeverShrinks) {
  showWatcher();
  const struct {
    double windowHeight;
    double expectedHeight;
  } steps[] = {{0, 667}, {600, 667}, {700, 700}, {690, 700}, {-5, 700}, {812, 812}};
  // One page takes all the steps in turn, so each result builds on the last. The height becomes
  // the larger of the present one and the window's: 600 leaves 667, 700 raises it to 700, 690
  // leaves 700 and 812 raises it again. Zero and negative heights change nothing.
  for (const auto& s : steps) {
    host.properties.windowHeight = s.windowHeight;
    host.windowLaidOut();
    EXPECT_EQ(rootFrame(), (ui::Rect{0, 0, 375, s.expectedHeight})) << "window " << s.windowHeight;
    EXPECT_EQ(page->context().metrics.screenHeight, s.expectedHeight);
  }
}

TEST_F(WindowLayout, LandscapeIgnoresTheWindowHeight) {
  host.properties.portrait = false;
  host.properties.screen = {667, 375};
  load();
  showWatcher();
  // 900 is more than either side of the screen, so the portrait rule would have made the root
  // grow.
  host.properties.windowHeight = 900;
  host.windowLaidOut();
  EXPECT_EQ(rootFrame(), (ui::Rect{0, 0, 667, 375}));
}

TEST_F(WindowLayout, UpdateLayoutFramesTheRootAsGivenAndPassesItOn) {
  host.properties.user = nullptr;
  showWatcher();
  push("hy_CreateStreamerTag", voteTag("t1", {0, 0}));
  const double scale = page->context().metrics.scale;
  // The call turns the page to landscape but gives the numbers in portrait order, 375 by 667. The
  // metrics swap them to 667 by 375, while the scale keeps the value saved above.
  call("updateLayout", Json::array({true, false, 375, 667}));
  // The root takes the numbers as given; the metrics are normalised.
  EXPECT_EQ(rootFrame(), (ui::Rect{0, 0, 375, 667}));
  const ScreenMetrics& m = page->context().metrics;
  EXPECT_EQ(m.screenWidth, 667);
  EXPECT_EQ(m.screenHeight, 375);
  EXPECT_EQ(m.scale, scale);
  EXPECT_FALSE(m.isPortrait);
  // The vote widget was told: its panel is the narrow landscape one.
  const ui::View* panel = query->find(Selector::tag("vote_panel"));
  ASSERT_NE(panel, nullptr);
  EXPECT_LT(panel->frame().w, 667);
}

TEST_F(WindowLayout, UpdateLayoutWithoutASizeChangesNothing) {
  showWatcher();
  // One unusable size voids the whole call: the orientation stays portrait too, although its
  // argument is valid.
  call("updateLayout", Json::array({true, false, "wide", nullptr}));
  EXPECT_EQ(rootFrame(), (ui::Rect{0, 0, 375, 667}));
  EXPECT_TRUE(page->context().metrics.isPortrait);
}

TEST_F(PageLifecycle, UnknownEntryFunctionsAreRefused) {
  // Needed because callEntry is used directly here, without the helper that loads a missing page.
  load();
  EXPECT_FALSE(page->callEntry("updateMqtt", Json::array()));
  EXPECT_TRUE(page->callEntry("onDestroy", Json::array())) << "nothing to close is fine";
}

}  // namespace
}  // namespace tulva::overlay::testing
