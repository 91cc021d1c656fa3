// The history list: the first page, paging by cursor with the wish for more
// that comes while a request runs, the footer, type switching with kept
// rows, pull-down, failed and malformed pages, and opening a record.

#include "history_fixture.h"

namespace tulva::history::testing {
namespace {

class HistoryListTest : public HistoryTest {
 protected:
  // Opens the list and answers its first page.
  void openWith(const Json& firstPage) {
    p().history.show();
    ASSERT_TRUE(replyOk(kListHistory, firstPage));
  }
  Json lastForm() const { return host.sent().back().form; }
  // Scrolls the list away from its end and back, as a finger would.
  void scrollAwayAndBack() {
    topList()->setContentOffset(0);
    scrollToEnd();
  }
  std::string firstRow() const {
    auto rows = rowTexts();
    return rows.empty() ? "" : rows.front();
  }
  // What the footer shows once scrolled into view.
  std::string footer() {
    scrollToEnd();
    ui::View* cell = topList()->cellFor({1, 0});
    if (cell == nullptr) return "<no footer>";
    const std::string text = textsUnder(*cell);
    return text.empty() ? "<spinner>" : text;
  }
};

TEST_F(HistoryListTest, OpensWithOneRequestForTheFirstPageOfVotes) {
  p().history.show();
  ASSERT_EQ(sentCount(kListHistory), 1u);
  const Json form = lastForm();
  EXPECT_EQ(form, (Json{{"streamer_token", kToken}, {"t", 1}}));
  EXPECT_TRUE(topList()->refreshing());
  EXPECT_TRUE(shows("名称") && shows("类型") && shows("开始时间"));
  EXPECT_TRUE(shows("投票")) << "the header names the selected type";

  ASSERT_TRUE(replyOk(kListHistory, Json::array({tag("a", 1, "周末去哪玩", 1700000000000)})));
  EXPECT_FALSE(topList()->refreshing());
  EXPECT_EQ(firstRow(), "周末去哪玩|投票|" + timeFormat(1700000000000));
  EXPECT_EQ(timeFormat(1700000000000).size(), 16u) << "minutes, no seconds";
}

TEST_F(HistoryListTest, PagesOnFromTheLastRowAndCarriesAWishForMorePastARunningRequest) {
  openWith(tags("v", 20));
  EXPECT_EQ(sentCount(kListHistory), 1u) << "the last row is not in view yet";
  EXPECT_EQ(footer(), "<spinner>");

  // Scrolled to the end: the next page after the last row.
  ASSERT_EQ(sentCount(kListHistory), 2u);
  EXPECT_EQ(lastForm()["final_id"], "v19");
  // The last row comes into view again while that request runs: no second
  // request now, but one when it is answered.
  scrollAwayAndBack();
  EXPECT_EQ(pendingCount(kListHistory), 1u);
  ASSERT_TRUE(replyOk(kListHistory, tags("w", 20)));
  ASSERT_EQ(pendingCount(kListHistory), 1u);
  EXPECT_EQ(lastForm()["final_id"], "w19");

  ASSERT_TRUE(replyOk(kListHistory, Json::array()));
  EXPECT_EQ(footer(), "没有更多内容了");
  scrollAwayAndBack();
  EXPECT_EQ(pendingCount(kListHistory), 0u) << "an empty page ends the list";
  EXPECT_EQ(topList()->contentHeight(), 41.0 * 41) << "40 rows and the footer, 1 apart";
}

TEST_F(HistoryListTest, AWishForMoreNeverStartsASecondRequestBesideOne) {
  openWith(tags("v", 20));
  scrollToEnd();
  scrollAwayAndBack();  // the wish for more, while page two runs
  // Page two adds no row (its one entry has no type), so its reload leaves
  // the last row in view and asks for page three itself; the kept wish
  // must not ask for it a second time.
  ASSERT_TRUE(replyOk(kListHistory, Json::array({Json{{"_id", "x20"}}})));
  ASSERT_EQ(pendingCount(kListHistory), 1u);
  EXPECT_EQ(lastForm()["final_id"], "x20");
  ASSERT_TRUE(replyOk(kListHistory, tags("w", 2)));
  EXPECT_EQ(topList()->contentHeight(), 41.0 * 23) << "each row once";
}

TEST_F(HistoryListTest, AShortFirstPageAsksOnceMoreAtOnceAndShowsNoFooter) {
  openWith(tags("v", 3));
  ASSERT_EQ(pendingCount(kListHistory), 1u);
  EXPECT_EQ(lastForm()["final_id"], "v2");
  ASSERT_TRUE(replyOk(kListHistory, Json::array()));
  EXPECT_EQ(rowTexts().size(), 3u);
  EXPECT_EQ(footer(), "<no footer>");
  EXPECT_EQ(pendingCount(kListHistory), 0u);
  EXPECT_FALSE(shows("当前互动类型记录为空"));
}

TEST_F(HistoryListTest, ATypeWithoutRecordsShowsTheEmptyHintAndNoFooter) {
  openWith(Json::array());
  EXPECT_TRUE(shows("当前互动类型记录为空"));
  EXPECT_EQ(footer(), "<no footer>");
  EXPECT_EQ(sentCount(kListHistory), 1u);
}

TEST_F(HistoryListTest, AFailedPageKeepsTheRowsAndTheCursor) {
  const std::vector<std::pair<std::string, std::pair<Json, Json>>> failures = {
      {"status 1", {Json{{"status", 1}, {"data", tags("x", 5)}}, nullptr}},
      {"transfer error", {Json(), Json{{"status", 500}}}},
      {"not JSON", {Json("<html>"), nullptr}},
      {"data not a list", {Json{{"status", 0}, {"data", {{"_id", "x"}}}}, nullptr}},
      {"no status", {Json{{"data", tags("x", 5)}}, nullptr}},
  };
  for (const auto& [name, failure] : failures) {
    SCOPED_TRACE(name);
    openWith(tags("v", 20));
    scrollToEnd();
    ASSERT_TRUE(host.reply(kListHistory, failure.first, failure.second));
    EXPECT_EQ(topList()->contentHeight(), 41.0 * 21) << "20 rows and the footer";
    EXPECT_EQ(footer(), "<spinner>");
    scrollAwayAndBack();
    ASSERT_EQ(pendingCount(kListHistory), 1u);
    EXPECT_EQ(lastForm()["final_id"], "v19");
    p().history.onDestroy();
    while (host.reply(kListHistory, nullptr)) {
    }
  }
}

TEST_F(HistoryListTest, AFailedFirstPageLeavesTheListEmptyAndTheHintHidden) {
  p().history.show();
  ASSERT_TRUE(host.reply(kListHistory, Json{{"status", 2}}));
  EXPECT_FALSE(shows("当前互动类型记录为空"));
  EXPECT_TRUE(rowTexts().empty());
  EXPECT_FALSE(topList()->refreshing());
}

TEST_F(HistoryListTest, RepliesThatRepeatRowsShowEachRowOnce) {
  openWith(tags("v", 20));
  scrollToEnd();
  // The service ignored the cursor for part of the page.
  Json overlapping = Json::array();
  for (int i = 15; i < 20; ++i) overlapping.push_back(tag("v" + std::to_string(i), 1));
  overlapping.push_back(tag("v20", 1));
  ASSERT_TRUE(replyOk(kListHistory, overlapping));
  EXPECT_EQ(topList()->contentHeight(), 41.0 * 22) << "21 rows and the footer";
  scrollAwayAndBack();
  EXPECT_EQ(lastForm()["final_id"], "v20");

  // A page of nothing new would come back forever: it ends the list.
  ASSERT_TRUE(replyOk(kListHistory, Json::array({tag("v20", 1)})));
  EXPECT_EQ(footer(), "没有更多内容了");
  EXPECT_EQ(pendingCount(kListHistory), 0u);
}

TEST_F(HistoryListTest, LaterEntriesWithoutATypeAreDroppedAndTheCursorMovesPastThem) {
  openWith(tags("v", 20));
  scrollToEnd();
  ASSERT_TRUE(replyOk(kListHistory, Json::array({tag("v20", 1), Json{{"_id", "x21"}}})));
  EXPECT_EQ(topList()->contentHeight(), 41.0 * 22);
  scrollAwayAndBack();
  EXPECT_EQ(lastForm()["final_id"], "x21");
}

TEST_F(HistoryListTest, AFirstPageOfNoRecordsAtAllEndsTheList) {
  openWith(Json::array({"junk", 5, nullptr}));
  EXPECT_TRUE(shows("当前互动类型记录为空"));
  EXPECT_EQ(pendingCount(kListHistory), 0u) << "no cursor to go on from";
}

TEST_F(HistoryListTest, SwitchingTypesKeepsEachTypesRows) {
  openWith(tags("v", 20));
  scrollToEnd();
  ASSERT_TRUE(replyOk(kListHistory, Json::array()));  // votes reached their end

  ASSERT_TRUE(tap("投票"));  // the header's type switch
  ASSERT_TRUE(tap("抽奖"));
  EXPECT_FALSE(shows("猜谜")) << "the selector closed";
  ASSERT_EQ(pendingCount(kListHistory), 1u);
  EXPECT_EQ(lastForm(), (Json{{"streamer_token", kToken}, {"t", 2}}));
  ASSERT_TRUE(replyOk(kListHistory, Json::array()));
  EXPECT_TRUE(shows("当前互动类型记录为空"));

  ASSERT_TRUE(tap("抽奖"));
  ASSERT_TRUE(tap("投票", -1));
  EXPECT_FALSE(shows("当前互动类型记录为空"));
  EXPECT_EQ(firstRow(), "标题v0|投票|" + timeFormat(1700000000000)) << "back at the top";
  EXPECT_EQ(pendingCount(kListHistory), 0u) << "kept rows need no request";
  // Its end had been reached, yet the last row asks again from the cursor.
  scrollToEnd();
  ASSERT_EQ(pendingCount(kListHistory), 1u);
  EXPECT_EQ(lastForm(), (Json{{"streamer_token", kToken}, {"t", 1}, {"final_id", "v19"}}));
}

TEST_F(HistoryListTest, ChoosingTheSelectedTypeOnlyClosesTheSelector) {
  openWith(tags("v", 20));
  ASSERT_TRUE(tap("投票"));
  EXPECT_TRUE(shows("点赞"));
  ASSERT_TRUE(tap("投票", -1));
  EXPECT_FALSE(shows("点赞"));
  EXPECT_EQ(sentCount(kListHistory), 1u);
  // The arrow beside the label opens it as well.
  ASSERT_TRUE(query->tap(Selector::image("btn_go_down_white@3x.png")));
  EXPECT_TRUE(shows("点赞"));
  p().history.hideExpandView();
  EXPECT_FALSE(shows("点赞"));
}

TEST_F(HistoryListTest, AReplyForTheTypeLeftBehindStaysOutOfTheListShown) {
  p().history.show();  // votes asked for, not answered yet
  ASSERT_TRUE(tap("投票"));
  ASSERT_TRUE(tap("点赞"));
  ASSERT_EQ(pendingCount(kListHistory), 2u);
  ASSERT_TRUE(replyOk(kListHistory, tags("v", 3)));  // the votes' reply
  EXPECT_TRUE(rowTexts().empty());
  ASSERT_TRUE(replyOk(kListHistory, Json::array({tag("k", 4, "点赞活动")})));
  EXPECT_EQ(firstRow(), "点赞活动|点赞|" + timeFormat(1700000000000));
}

TEST_F(HistoryListTest, PullingDownStartsOverAndDropsThePageAskedBefore) {
  openWith(tags("v", 20));
  scrollToEnd();  // page two asked for
  topList()->setContentOffset(0);
  topList()->pullDown();
  ASSERT_EQ(pendingCount(kListHistory), 2u);
  EXPECT_FALSE(lastForm().contains("final_id"));
  ASSERT_TRUE(replyOk(kListHistory, tags("w", 20)));  // page two, too late
  ASSERT_TRUE(replyOk(kListHistory, tags("n", 20)));  // the new first page
  EXPECT_EQ(topList()->contentHeight(), 41.0 * 21);
  EXPECT_EQ(firstRow(), "标题n0|投票|" + timeFormat(1700000000000));
  EXPECT_FALSE(topList()->refreshing());
}

struct Opening {
  int t;
  const char* pageTitle;  // empty: nothing opens
};

TEST_F(HistoryListTest, ARowSavesItsIdAndOpensTheRecordPageOfItsType) {
  const std::vector<Opening> openings = {
      {1, "投票记录"}, {2, "抽奖记录"}, {3, "猜谜记录"}, {4, "点赞记录"}, {7, ""}};
  for (const Opening& opening : openings) {
    SCOPED_TRACE(opening.t);
    openWith(Json::array({tag("r1", opening.t, "那一场")}));
    ASSERT_TRUE(replyOk(kListHistory, Json::array()));
    host.presetCache(keys::TULVA_HISTORY_SELECTED_ID, std::nullopt);
    ASSERT_TRUE(tap("那一场"));
    EXPECT_EQ(cached(keys::TULVA_HISTORY_SELECTED_ID), "r1");
    if (*opening.pageTitle != '\0') {
      EXPECT_TRUE(shows(opening.pageTitle));
      EXPECT_TRUE(shows("那一场")) << "the record is shown at once";
    }
    EXPECT_EQ(sentCount(kRecord), 0u);
    p().history.onDestroy();
    EXPECT_FALSE(shows(opening.pageTitle)) << "the record page closes with the list";
  }
}

TEST_F(HistoryListTest, ClosingForgetsEverythingAndLateRepliesAreHarmless) {
  openWith(tags("v", 20));
  scrollToEnd();
  p().history.onDestroy();
  p().history.onDestroy();
  EXPECT_FALSE(shows("名称"));
  ASSERT_TRUE(replyOk(kListHistory, tags("w", 20)));  // after close: dropped

  p().history.show();
  EXPECT_EQ(lastForm(), (Json{{"streamer_token", kToken}, {"t", 1}}));
  EXPECT_TRUE(rowTexts().empty());
  ASSERT_TRUE(replyOk(kListHistory, tags("n", 2)));
  EXPECT_EQ(firstRow(), "标题n0|投票|" + timeFormat(1700000000000));
}

}  // namespace
}  // namespace tulva::history::testing
