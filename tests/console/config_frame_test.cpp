// The editor frame: the opening rule, the right and back buttons, the
// review banner, the common save and the start sequence, with the vote
// editor as its content.
#include "config_fixture.h"

namespace tulva::console::config_testing {
namespace {

using ConfigType = Config::ConfigType;

class FrameTest : public ConfigTest {};

// --- opening rule -----------------------------------------------------------------

TEST_F(FrameTest, OpeningRuleSetsRightTextAndEditState) {
  enum class Opening { running, official, fresh, own };
  struct Case {
    Opening opening;
    std::optional<int> auditStatus;
    Layout layout;
    bool needAudit;
    std::string rightText;
    bool locked;
  };
  const Layout kHalf = Layout::portraitHalfScreen;
  const Layout kFull = Layout::portraitFullScreen;
  const Layout kWide = Layout::landscape;
  // Running and official openings have no right button text and stay locked. For an own resource,
  // status 1 locks it without a text in either layout; 2 and 3 lock it with 重新编辑 when review is on
  // and 编辑 when it is off. Without a status the layout decides: editable in full screen, locked in
  // half screen and landscape. Status 7 is unknown and is treated like none, as its full-screen
  // row shows.
  const Case cases[] = {
      {Opening::running, 2, kHalf, true, "", true},
      {Opening::official, 2, kWide, false, "", true},
      {Opening::fresh, std::nullopt, kHalf, true, "提交审核", false},
      {Opening::fresh, std::nullopt, kFull, false, "保存", false},
      {Opening::own, 1, kFull, true, "", true},
      {Opening::own, 1, kHalf, false, "", true},
      {Opening::own, 2, kFull, true, "重新编辑", true},
      {Opening::own, 2, kHalf, false, "编辑", true},
      {Opening::own, 3, kWide, true, "重新编辑", true},
      {Opening::own, 3, kFull, false, "编辑", true},
      {Opening::own, std::nullopt, kFull, true, "提交审核", false},
      {Opening::own, std::nullopt, kFull, false, "保存", false},
      {Opening::own, 7, kFull, false, "保存", false},
      {Opening::own, std::nullopt, kHalf, true, "重新编辑", true},
      {Opening::own, std::nullopt, kWide, false, "编辑", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "opening " << static_cast<int>(c.opening) << " status "
                                      << c.auditStatus.value_or(-1) << " in "
                                      << layoutName(c.layout) << " review " << c.needAudit);
    // "2" turns the review on and "1" turns it off.
    start(c.layout, Os::ios, c.needAudit ? "2" : "1");
    switch (c.opening) {
      case Opening::running:
        // The whole record is passed in, so no reply is needed. The audit status of this row
        // serves the trace alone; the tag brings its own.
        frame().showOfficial(runningTag());
        break;
      case Opening::official:
        frame().showOfficial("o1");
        ASSERT_TRUE(host->replyOk(kGetResource, voteResource(c.auditStatus)));
        break;
      case Opening::fresh:
        openNew();
        break;
      case Opening::own:
        openOwn(voteResource(c.auditStatus));
        break;
    }
    EXPECT_EQ(rightText(), c.rightText);
    // The lock is checked in three places that could drift apart: the frame's state, the title
    // field and the lock icons.
    EXPECT_EQ(frame().configEditType() == Config::ConfigEditType::locked, c.locked);
    EXPECT_EQ(fieldEditable("config_vote_title"), !c.locked);
    EXPECT_EQ(locksShown(), c.locked);
    EXPECT_TRUE(query->shows("投票配置"));
  }
}

TEST_F(FrameTest, TheReviewFlagIsOffOnlyForAnAbsentEmptyOrOneValue) {
  // "0" and "true" both turn the review on: the flag is compared with the few values that mean off
  // and is not read as a boolean.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "保存"}, {"", "保存"}, {"1", "保存"}, {"0", "提交审核"}, {"true", "提交审核"}};
  for (const auto& [value, text] : cases) {
    start(Layout::portraitHalfScreen, Os::ios, value);
    openNew();
    EXPECT_EQ(rightText(), text) << value.value_or("<absent>");
  }
}

TEST_F(FrameTest, TitleFollowsTheTypeAndAnUnknownTypeOpensNoEditor) {
  start();
  // The type is changed in the cache after the console has opened, so the frame must read it when
  // it opens. Type 9 has no editor, which leaves a frame without content that onDestroy must still
  // be able to close.
  host->presetCache(keys::TULVA_CONFIG_RESOURCE_TYPE, "9");
  openNew();
  EXPECT_TRUE(frameOpen());
  EXPECT_FALSE(query->shows("投票配置"));
  EXPECT_EQ(vote().panel(), nullptr);
  frame().onDestroy();
  EXPECT_FALSE(frameOpen());
}

// --- review banner and start button --------------------------------------------

TEST_F(FrameTest, BannerAndStartButtonFollowTheLoadedReviewState) {
  struct Case {
    std::optional<int> auditStatus;
    bool needAudit;
    Layout layout;
    std::string banner;
    bool start;
  };
  // The start button needs two things: a layout other than full screen, and a status of 2 or none.
  // The approved banner appears just when review is on, because it warns that editing means
  // another review; the banners for status 1 and 3 show even with review off.
  const Case cases[] = {
      {1, false, Layout::portraitHalfScreen, "审核大约需要15分钟,过程中无法编辑", false},
      {2, true, Layout::portraitHalfScreen, "审核通过，“重新编辑”则需要重新审核", true},
      {2, false, Layout::landscape, "<none>", true},
      {3, false, Layout::landscape, "审核拒绝: 图片不清晰", false},
      {std::nullopt, false, Layout::portraitHalfScreen, "<none>", true},
      {std::nullopt, false, Layout::portraitFullScreen, "<none>", false},
      {2, false, Layout::portraitFullScreen, "<none>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "status " << c.auditStatus.value_or(-1) << " in " << layoutName(c.layout));
    start(c.layout, Os::ios, c.needAudit ? "2" : "1");
    Json resource = voteResource(c.auditStatus);
    // The reason is set in every case, so the rows also show that it reaches the banner for status
    // 3 alone.
    resource["rejectMsg"] = "图片不清晰";
    openOwn(resource);
    EXPECT_EQ(bannerText(), c.banner);
    EXPECT_EQ(startButtonShown(), c.start);
    if (c.start) {
      EXPECT_TRUE(query->shows("开启互动"));
    }
  }
}

TEST_F(FrameTest, RefusedWithoutReasonShowsTheBareText) {
  start();
  Json resource = voteResource(3);
  // With an empty reason the ": " that normally joins it to the text must go too.
  resource["rejectMsg"] = "";
  openOwn(resource);
  EXPECT_EQ(bannerText(), "审核拒绝");
}

// The first resource is refused, which sets a banner and hides the start button. If its status
// survived the close, the second resource, which has none, would be opened with both effects.
TEST_F(FrameTest, NothingOfAnEarlierResourceCarriesOver) {
  start(Layout::portraitHalfScreen);
  openOwn(voteResource(3));
  EXPECT_FALSE(startButtonShown());
  tapBack();
  EXPECT_FALSE(frameOpen());
  openOwn(voteResource(std::nullopt));
  EXPECT_EQ(vote().auditStatus(), std::nullopt);
  EXPECT_EQ(bannerText(), "<none>");
  EXPECT_TRUE(startButtonShown());
}

// --- right and back buttons ------------------------------------------------------

TEST_F(FrameTest, EditingALockedResourceAndLeavingItRestoresTheCopy) {
  start(Layout::portraitHalfScreen);
  openOwn(voteResource(std::nullopt));
  EXPECT_EQ(rightText(), "编辑");
  tapRight();
  EXPECT_EQ(rightText(), "保存");
  EXPECT_FALSE(startButtonShown());
  EXPECT_TRUE(fieldEditable("config_vote_title"));
  type("config_vote_title", "改过的标题");
  // Typing writes straight into the editor's data, not just into the field. That is why leaving
  // the edit needs a copy to go back to.
  EXPECT_EQ(vote().data()["title"], "改过的标题");

  tapBack();
  EXPECT_TRUE(frameOpen());
  EXPECT_EQ(rightText(), "编辑");
  EXPECT_EQ(vote().data()["title"], "今晚吃什么");
  EXPECT_EQ(field("config_vote_title")->text(), "今晚吃什么");
  EXPECT_TRUE(startButtonShown());
  EXPECT_FALSE(fieldEditable("config_vote_title"));
  // The first back left the edit and kept the frame; now that it is locked again, a second one
  // closes it.
  tapBack();
  EXPECT_FALSE(frameOpen());
}

TEST_F(FrameTest, BackClosesOrLeavesTheEditByOrigin) {
  struct Case {
    std::string name;
    std::optional<int> auditStatus;
    Layout layout;
    bool tapEditFirst;
    bool stillOpen;
    bool listReloaded;
  };
  // Back returns to the locked view when the edit was entered through the right button, and closes
  // the frame otherwise. A full-screen resource without a review state is editable from the start,
  // so there is no locked view to return to and it closes. The list is reloaded when a locked
  // resource with status 2 or 3 closes, but not for status 1 or none.
  const Case cases[] = {
      {"under review", 1, Layout::portraitHalfScreen, false, false, false},
      {"approved, locked", 2, Layout::portraitHalfScreen, false, false, true},
      {"refused, locked", 3, Layout::landscape, false, false, true},
      {"approved, editing", 2, Layout::portraitHalfScreen, true, true, false},
      {"refused, editing, full screen", 3, Layout::portraitFullScreen, true, true, false},
      {"no review state, full screen", std::nullopt, Layout::portraitFullScreen, false, false,
       false},
      {"no review state, locked", std::nullopt, Layout::landscape, false, false, false},
      {"no review state, editing", std::nullopt, Layout::landscape, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.layout, Os::ios);
    openOwn(voteResource(c.auditStatus));
    if (c.tapEditFirst) tapRight();
    // Opening the console has already loaded the list once, so the check is on the difference.
    const int loadsBefore = resourceListLoads();
    tapBack();
    EXPECT_EQ(frameOpen(), c.stillOpen);
    EXPECT_EQ(resourceListLoads() - loadsBefore, c.listReloaded ? 1 : 0);
  }
}

TEST_F(FrameTest, UnderReviewNothingReacts) {
  start(Layout::portraitHalfScreen);
  openOwn(voteResource(1));
  const std::size_t sent = host->sent().size();
  // The taps must hit their views; what is tested is that they have no effect: no sheet, no change
  // of state and no request.
  ASSERT_TRUE(query->tap(Selector::tag("head_right", -1)));
  ASSERT_TRUE(query->tap(Selector::tag("config_vote_display")));
  EXPECT_EQ(vote().dialogRootView(), nullptr);
  EXPECT_EQ(frame().configEditType(), Config::ConfigEditType::locked);
  EXPECT_EQ(host->sent().size(), sent);
}

TEST_F(FrameTest, AndroidHidesTheKeyboardOnBackAndOnClose) {
  start(Layout::portraitHalfScreen, Os::android);
  openNew();
  // Events from the opening are dropped so that the two expected entries both come from the back
  // tap, one for back itself and one for the close that it causes.
  host->takeEvents();
  tapBack();
  std::vector<std::string> actions;
  for (const auto& event : host->takeEvents()) {
    if (event.contains("action")) actions.push_back(event["action"]["name"]);
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"hideKeyboard", "hideKeyboard"}));
}

// --- saving -----------------------------------------------------------------------

TEST_F(FrameTest, SavedWithoutReviewInHalfScreenTheFrameStaysOpenAndCanStart) {
  // Three conditions together keep the frame open after a save: an existing resource, no review,
  // and a layout other than full screen. The next test breaks them in turn.
  start(Layout::portraitHalfScreen);
  openOwn(voteResource(std::nullopt));
  tapRight();
  type("config_vote_title", "新标题");
  tapRight();
  ASSERT_EQ(sentTo(kSaveResource).size(), 1u);
  // The reply holds no resource, so the title shown afterwards can only be the one typed.
  ASSERT_TRUE(host->replyOk(kSaveResource, Json::object()));
  EXPECT_TRUE(frameOpen());
  // The text is 重新编辑 here, although the same resource read 编辑 when it was opened with review off.
  EXPECT_EQ(rightText(), "重新编辑");
  EXPECT_EQ(frame().configEditType(), Config::ConfigEditType::locked);
  EXPECT_TRUE(startButtonShown());
  EXPECT_FALSE(fieldEditable("config_vote_title"));
  EXPECT_EQ(field("config_vote_title")->text(), "新标题");
}

TEST_F(FrameTest, ASuccessfulSaveClosesTheFrameOtherwise) {
  struct Case {
    std::string name;
    bool fresh;
    std::optional<int> auditStatus;
    Layout layout;
    bool needAudit;
  };
  // Each row breaks at least one condition for staying open: the resource is new, review is on, or
  // the layout is full screen.
  const Case cases[] = {
      {"new resource", true, std::nullopt, Layout::portraitHalfScreen, false},
      {"new resource under review", true, std::nullopt, Layout::landscape, true},
      {"approved, review on", false, 2, Layout::portraitHalfScreen, true},
      {"own, full screen", false, std::nullopt, Layout::portraitFullScreen, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.layout, Os::ios, c.needAudit ? "2" : "1");
    if (c.fresh) {
      openNew();
      fillValidNewVote();
    } else {
      openOwn(voteResource(c.auditStatus));
      // The approved resource opens locked and needs this tap, while the full-screen one without a
      // status is already editable and a tap would save it.
      if (frame().configEditType() == Config::ConfigEditType::locked) tapRight();
      EXPECT_EQ(rightText(), c.needAudit ? "提交审核" : "保存");
    }
    tapRight();
    // Counted after the save is sent and before its reply, so the one reload belongs to the
    // successful reply.
    const int loadsBefore = resourceListLoads();
    ASSERT_TRUE(host->replyOk(kSaveResource, Json::object()));
    EXPECT_FALSE(frameOpen());
    EXPECT_EQ(resourceListLoads() - loadsBefore, 1);
  }
}

TEST_F(FrameTest, SaveFailuresShowTheirToastInTheTablesOrder) {
  struct Case {
    Json reply;
    Json error;
    std::vector<std::string> toasts;
  };
  // A status in the error wins over one in the reply: reply 501 with error 500 shows the toast for
  // 500, and the reverse shows the one for 501. A reply that arrives as JSON text is parsed first,
  // so "{\"status\":501}" counts, but a status that is the string "501" does not. Other codes and
  // unreadable replies show nothing.
  const Case cases[] = {
      {nullptr, {{"status", 500}}, {"该资源已被删除"}},
      {nullptr, {{"status", 501}}, {"当前互动已满，请删除后再新建"}},
      {{{"status", 500}}, nullptr, {"该资源已被删除"}},
      {{{"status", 501}}, nullptr, {"当前互动已满，请删除后再新建"}},
      {{{"status", 501}}, {{"status", 500}}, {"该资源已被删除"}},
      {{{"status", 500}}, {{"status", 501}}, {"当前互动已满，请删除后再新建"}},
      {{{"status", 502}}, nullptr, {}},
      {nullptr, nullptr, {}},
      {"not json", nullptr, {}},
      {"{\"status\":501}", nullptr, {"当前互动已满，请删除后再新建"}},
      {{{"status", "501"}}, nullptr, {}},
      {Json::array({1, 2}), {{"message", "timeout"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.dump() + " / " + c.error.dump());
    start(Layout::portraitHalfScreen);
    openOwn(voteResource(std::nullopt));
    tapRight();
    type("config_vote_title", "留着");
    tapRight();
    ASSERT_TRUE(host->reply(kSaveResource, c.reply, c.error));
    EXPECT_EQ(toasts(), c.toasts);
    // The input and the editable state stay for another try.
    EXPECT_TRUE(frameOpen());
    // A failed save must not lock the editor or restore the copy, or the streamer's input would be
    // lost.
    EXPECT_EQ(frame().configEditType(), Config::ConfigEditType::editable);
    EXPECT_EQ(field("config_vote_title")->text(), "留着");
    EXPECT_EQ(rightText(), "保存");
  }
}

TEST_F(FrameTest, TheSaveFormCarriesTheIdOnlyForAnExistingResource) {
  start(Layout::portraitHalfScreen);
  openOwn(voteResource(std::nullopt));
  tapRight();
  // The first tap enters the edit and the second saves; a save is sent even though nothing was
  // changed.
  tapRight();
  ASSERT_EQ(sentTo(kSaveResource).size(), 1u);
  EXPECT_EQ(sentTo(kSaveResource)[0].form["_id"], "r1");

  // The new vote opens over the first one while its save is still unanswered. Its form must not
  // pick up the id r1 from there.
  openNew();
  fillValidNewVote();
  tapRight();
  ASSERT_EQ(sentTo(kSaveResource).size(), 2u);
  EXPECT_FALSE(sentTo(kSaveResource)[1].form.contains("_id"));
}

TEST_F(FrameTest, WithoutAStreamerTokenNothingIsSaved) {
  start(Layout::portraitHalfScreen);
  openNew();
  fillValidNewVote();
  // The token is removed after the vote has been filled in completely, so the checks pass and the
  // missing token is the one thing that stops the save. It must therefore be read when saving, and
  // its absence shows no toast.
  host->presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, std::nullopt);
  tapRight();
  EXPECT_TRUE(sentTo(kSaveResource).empty());
  EXPECT_TRUE(toasts().empty());
}

// --- starting ---------------------------------------------------------------------

TEST_F(FrameTest, StartPublishesHandsTheTagToTheOverlayAndClosesTheConsole) {
  start(Layout::landscape);
  openOwn(voteResource(2));
  host->takeEvents();
  ASSERT_TRUE(query->tap(Selector::tag("config_start")));
  ASSERT_EQ(sentTo(kPublish).size(), 1u);
  // Both sides are ordered JSON, so the order of the two fields is compared as well as their
  // values.
  EXPECT_EQ(sentTo(kPublish)[0].form,
            (nlohmann::ordered_json{{"streamer_token", "tok"}, {"ads", "r1"}}));
  const Json tag = {{"_id", "tag1"}, {"t", 1}, {"ads", voteResource(2)}};
  ASSERT_TRUE(host->replyOk(kPublish, tag));

  std::vector<headless::Record> actions;
  for (const auto& event : host->takeEvents()) {
    if (event.contains("action")) actions.push_back(event["action"]);
  }
  const std::string page = platform::base64Encode("tulva_active_main");
  ASSERT_EQ(actions.size(), 3u);
  // The order matters: the overlay page is turned off, then turned on with the new tag, and the
  // console page closes last. Comparing the whole record also shows that turnOff carries no
  // payload.
  EXPECT_EQ(actions[0], (headless::Record{{"name", "turnOff"}, {"value", "turnOff://" + page}}));
  EXPECT_EQ(actions[1]["name"], "turn");
  EXPECT_EQ(actions[1]["value"], "turn://" + page);
  // The payload is the tag from the publish reply, not the resource that was being edited. It is
  // parsed again so that field order plays no part.
  EXPECT_EQ(Json::parse(actions[1]["payload"].dump()), tag);
  EXPECT_EQ(actions[2]["name"], "closePage");
  EXPECT_FALSE(frameOpen());
  EXPECT_EQ(vote().panel(), nullptr);
  EXPECT_EQ(pages().exist.panel(), nullptr);
  EXPECT_FALSE(consoleOpen());
  // Closing goes beyond the frame: the pages beneath it and the console must leave nothing on the
  // screen.
  EXPECT_TRUE(query->screen().empty()) << query->screenText();
}

TEST_F(FrameTest, ContinuingTheRunningTagSendsNoRequestAndHandsTheRecordOnAsReceived) {
  start(Layout::portraitHalfScreen);
  frame().showOfficial(runningTag());
  EXPECT_EQ(frame().configType(), ConfigType::runningTag);
  EXPECT_TRUE(query->shows("继续互动"));
  // The option comes from the resource inside the tag, which is shown without a load.
  EXPECT_TRUE(query->shows("火锅"));
  host->takeEvents();
  const std::size_t sent = host->sent().size();
  ASSERT_TRUE(query->tap(Selector::text("继续互动")));
  EXPECT_EQ(host->sent().size(), sent);
  const auto events = host->takeEvents();
  // The second event is read by index below, so there must be at least two.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1]["action"]["name"], "turn");
  // The record goes on whole, including the vote counts in its options, which the editor does not
  // need.
  EXPECT_EQ(Json::parse(events[1]["action"]["payload"].dump()), runningTag());
  EXPECT_FALSE(frameOpen());
}

TEST_F(FrameTest, StartFailuresShowTheirToastAndKeepTheFrame) {
  struct Case {
    Json reply;
    Json error;
    std::vector<std::string> toasts;
  };
  // The codes are those of a failed save but the toasts differ. As there, the error's status wins
  // over the reply's. Status 0 alone is not enough to start: with no data, or with a string as
  // data, there is no tag to hand over, so nothing happens and no toast appears.
  const Case cases[] = {
      {nullptr, {{"status", 500}}, {"资源未通过审核"}},
      {nullptr, {{"status", 501}}, {"请先将当前投放热点下线"}},
      {{{"status", 500}}, nullptr, {"资源未通过审核"}},
      {{{"status", 501}}, nullptr, {"请先将当前投放热点下线"}},
      {{{"status", 501}}, {{"status", 500}}, {"资源未通过审核"}},
      {{{"status", 404}}, nullptr, {}},
      {"<html>", nullptr, {}},
      {{{"status", 0}}, nullptr, {}},
      {{{"status", 0}, {"data", "tag"}}, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.dump() + " / " + c.error.dump());
    start(Layout::portraitHalfScreen);
    openOwn(voteResource(2));
    ASSERT_TRUE(query->tap(Selector::tag("config_start")));
    // Clears what the tap itself recorded, so that any action found below was caused by the
    // failing reply.
    host->takeEvents();
    ASSERT_TRUE(host->reply(kPublish, c.reply, c.error));
    EXPECT_EQ(toasts(), c.toasts);
    for (const auto& event : host->takeEvents()) EXPECT_FALSE(event.contains("action"));
    EXPECT_TRUE(frameOpen());
    EXPECT_TRUE(startButtonShown());
  }
}

TEST_F(FrameTest, StartNeedsTheTokenAndTheResourceId) {
  start(Layout::portraitHalfScreen);
  Json noId = voteResource(2);
  // The frame is still opened with the id r1, but the loaded record lacks it. Nothing is
  // published, so the id must come from the record and not from the opening.
  noId.erase("_id");
  openOwn(noId);
  ASSERT_TRUE(query->tap(Selector::tag("config_start")));
  EXPECT_TRUE(sentTo(kPublish).empty());

  openOwn(voteResource(2));
  // This record has its id, so the missing token alone stops the request.
  host->presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, std::nullopt);
  ASSERT_TRUE(query->tap(Selector::tag("config_start")));
  EXPECT_TRUE(sentTo(kPublish).empty());
}

// --- replies and closing -----------------------------------------------------------

TEST_F(FrameTest, BadResourceRepliesLeaveTheEditorEmpty) {
  // The replies go wrong at different depths: no object at all, a failing status with otherwise
  // good data, data that is missing or a string, and data whose options or audit status have the
  // wrong kind. In the last one options is a list, but none of its entries is an object.
  const Json replies[] = {nullptr,
                          "not json",
                          Json::array(),
                          {{"status", 1}, {"data", voteResource()}},
                          {{"status", 0}},
                          {{"status", 0}, {"data", "r1"}},
                          {{"status", 0}, {"data", {{"options", "none"}, {"auditStatus", "2"}}}},
                          {{"status", 0}, {"data", {{"options", {1, "x", nullptr}}}}}};
  for (const Json& reply : replies) {
    SCOPED_TRACE(reply.dump());
    start(Layout::portraitHalfScreen);
    frame().show(std::string("r1"), std::nullopt);
    ASSERT_TRUE(host->reply(kGetResource, reply));
    EXPECT_TRUE(frameOpen());
    // The vote's panel must still be part of the scene, not merely be a pointer that is set.
    EXPECT_FALSE(console->context().scene.find(vote().panel()->id()) == nullptr);
    // Whatever arrived, the buttons still work.
    tapRight();
    // From a locked opening, the two right taps enter the edit and try to save, and the two back
    // taps leave the edit and close the frame.
    tapRight();
    tapBack();
    tapBack();
  }
}

TEST_F(FrameTest, CompletionsAfterTheFrameClosedAreHarmless) {
  start(Layout::portraitHalfScreen);
  frame().show(std::string("r1"), std::nullopt);
  tapBack();
  EXPECT_TRUE(host->replyOk(kGetResource, voteResource()));
  EXPECT_FALSE(frameOpen());
  // The late resource must not be written into an editor that has been closed.
  EXPECT_TRUE(vote().data().is_null());

  openOwn(voteResource(std::nullopt));
  tapRight();
  tapRight();                                                   // save pending
  ASSERT_TRUE(query->tap(Selector::tag("config_vote_pic_1")));  // picker open
  frame().onDestroy();
  // On an open frame, status 501 would show a toast and the picked file would request a signature,
  // so both would be noticed if a completion still reached the closed frame.
  EXPECT_TRUE(host->reply(kSaveResource, {{"status", 501}}));
  EXPECT_TRUE(host->pick("/tmp/late.png"));
  EXPECT_TRUE(toasts().empty());
  EXPECT_TRUE(sentTo(kSignature).empty());
  // The one load is from opening the console; neither close nor the late replies asked for the
  // list again.
  EXPECT_EQ(resourceListLoads(), 1);
}

TEST_F(FrameTest, AnOpeningReplacesTheFrameBeforeIt) {
  start(Layout::portraitHalfScreen);
  openOwn(voteResource(2));
  // Opens without closing the first frame, so the frame has to remove its old panel and the loaded
  // record itself.
  frame().show(std::nullopt, std::nullopt);
  EXPECT_EQ(query->findAll(Selector::tag("config_panel")).size(), 1u);
  EXPECT_EQ(frame().configType(), ConfigType::newResource);
  EXPECT_EQ(rightText(), "保存");
  // The earlier load's resource does not reach the new vote.
  EXPECT_FALSE(vote().data().contains("_id"));
}

}  // namespace
}  // namespace tulva::console::config_testing
