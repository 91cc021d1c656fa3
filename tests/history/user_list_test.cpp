// The participant list: which list each record page opens (endpoint,
// position, persons by type, header), paging until an empty page with row
// numbers running on, the footer, "false" saved at close, and replies that
// come after close.

#include "history_fixture.h"

namespace tulva::history::testing {
namespace {

// Reaches the participant list as a person would: a record page opens, a link on it is tapped, and
// the list sends its request. The tests then check that request's endpoint and form, answer it
// with made-up persons, and read the rows, the footer and the cache. Order matters: the link must
// be tapped before there is a request to look at, and scrolling to the end is itself what asks for
// the next page. Cache and waiting requests belong to the host and survive openConsole(), so tests
// clear them where a leftover would blur the result.
Json voteRecord() {
  return {{"_id", "vote-1"},
          {"t", 1},
          {"ads",
           {{"title", "周末去哪"},
            {"options", {{{"title", "爬山"}}, {{"title", "看海"}}, {{"title", "逛街"}}}}}},
          {"options", {{{"count", 1}}, {{"count", 2}}, {{"count", 3}}}}};
}
Json drawRecord() {
  return {{"_id", "draw-1"},
          {"t", 2},
          {"count", 9},
          {"ads", {{"title", "抽大奖"}, {"winnerAmount", 2}}}};
}
// The non-empty rewardsTitle makes the riddle page offer 查看幸运观众; without it there would be no such
// link to tap.
Json riddleRecord() {
  return {{"_id", "riddle-1"},
          {"t", 3},
          {"rewardsTitle", "签名照"},
          {"ads", {{"title", "一口咬掉牛尾巴"}}}};
}

class UserListTest : public HistoryTest {
 protected:
  // Opens a record page the way the history list does: the id saved, the
  // record handed over.
  void openRecord(const Json& record) {
    host.presetCache(keys::TULVA_HISTORY_SELECTED_ID, record["_id"].get<std::string>());
    // Types 1 to 3 choose the page; another type, such as 4, would open none.
    const int t = record["t"];
    if (t == 1) p().history_vote.show(record);
    if (t == 2) p().history_draw.show(record);
    if (t == 3) p().history_riddle.show(record);
  }
  // Looks at both endpoints, participants first, and gives null when neither has a request
  // waiting. With several waiting at one endpoint, tests that need the newest take it from
  // host.pending() instead.
  const HttpRequest* listRequest() const {
    const HttpRequest* request = pending(kParticipants);
    return request != nullptr ? request : pending(kRewards);
  }
  // Uses the same preference as listRequest(), so the request inspected and the one answered are
  // at the same endpoint.
  bool answer(const Json& data) {
    return replyOk(pending(kParticipants) != nullptr ? kParticipants : kRewards, data);
  }
  // A failed ASSERT leaves only this helper; the calling test runs on.
  void back() { ASSERT_TRUE(query->tap(Selector::image("TULVA_ICON_WHITE_LEFT_ARROW", -1))); }
  // Scrolls first, so a call can send the request for the next page. Several tests count on that.
  std::string footer() {
    scrollToEnd();
    ui::View* cell = topList()->cellFor({1, 0});
    if (cell == nullptr) return "<no footer>";
    const std::string text = textsUnder(*cell);
    return text.empty() ? "<spinner>" : text;
  }
};

struct Opened {
  const char* from;
  Json record;
  const char* link;  // the text tapped on the record page
  const char* endpoint;
  int optionIdx;
  Json reply;  // persons under the member the list must read
  const char* header;
  const char* drawFlag;  // TULVA_HISTORY_USER_LIST_DRAW when the list asks
};

TEST_F(UserListTest, EachRecordPageOpensItsListWithItsCacheKeys) {
  // Each reply holds persons 1 and 2 under the right member and person 7 under another one, so a
  // list that reads the wrong member shows 观众7. The reward reply has no type and is read from
  // participants, the very member that the type 3 reply must not be read from.
  const std::vector<Opened> table = {
      {"vote, third option", voteRecord(), "逛街", kParticipants, 2,
       Json{{"t", 1}, {"participant", people(1, 2)}, {"winner", people(7, 1)}}, "逛街", "<none>"},
      {"lottery winners", drawRecord(), "查看中奖名单", kParticipants, 0,
       Json{{"t", 2}, {"winner", people(1, 2)}, {"participant", people(7, 1)}}, "中奖名单",
       "<none>"},
      {"riddle, right guessers", riddleRecord(), "查看猜中观众", kParticipants, 0,
       Json{{"t", 3}, {"guessUserList", people(1, 2)}, {"participants", people(7, 1)}},
       "一口咬掉牛尾巴", "false"},
      {"riddle, lucky watchers", riddleRecord(), "查看幸运观众", kRewards, 1,
       Json{{"participants", people(1, 2)}, {"guessUserList", people(7, 1)}}, "一口咬掉牛尾巴",
       "true"},
  };
  for (const Opened& row : table) {
    SCOPED_TRACE(row.from);
    host.presetCache(keys::TULVA_HISTORY_VOTE_SELECTED_ID, std::nullopt);
    host.presetCache(keys::TULVA_HISTORY_USER_LIST_DRAW, std::nullopt);
    openRecord(row.record);
    ASSERT_TRUE(tap(row.link));
    // Read while the list is still open, because closing it writes "false".
    EXPECT_EQ(cached(keys::TULVA_HISTORY_USER_LIST_DRAW), row.drawFlag);
    const HttpRequest* request = listRequest();
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(request->url.ends_with(row.endpoint)) << request->url;
    // The exact match also shows that a first page is asked for without final_id.
    EXPECT_EQ(Json(request->form), (Json{{"streamer_token", kToken},
                                         {"_id", row.record["_id"]},
                                         {"option_idx", row.optionIdx}}));
    EXPECT_TRUE(shows(row.header));
    ASSERT_TRUE(answer(row.reply));
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"1|观众1", "2|观众2"}));
    EXPECT_FALSE(shows("观众7")) << "persons come from the member the type names";
    openConsole();
    // Two rows leave the last one in view, so the list may already have asked for more. Such a
    // request would be mistaken for the next row's own.
    dropPending();
  }
}

TEST_F(UserListTest, TheLotteryListAsksForItsOneListWhateverAVoteLeftBehind) {
  // The saved "3" counts from 1 and would become option_idx 2 for a vote; the lottery must send 0
  // all the same.
  host.presetCache(keys::TULVA_HISTORY_VOTE_SELECTED_ID, "3");  // a vote's third option
  openRecord(drawRecord());
  ASSERT_TRUE(tap("查看中奖名单"));
  EXPECT_EQ(Json(listRequest()->form)["option_idx"], 0);
}

TEST_F(UserListTest, PagesUntilAnEmptyPageWithRowNumbersRunningOn) {
  openRecord(voteRecord());
  ASSERT_TRUE(tap("看海"));
  ASSERT_TRUE(answer({{"t", 1}, {"participant", people(1, 20)}}));
  EXPECT_EQ(pendingCount(kParticipants), 0u) << "the last row is not in view yet";
  // This call scrolls to the end and so causes the request checked next.
  EXPECT_EQ(footer(), "<spinner>");
  ASSERT_EQ(pendingCount(kParticipants), 1u);
  EXPECT_EQ(Json(listRequest()->form)["final_id"], "20");
  EXPECT_EQ(Json(listRequest()->form)["option_idx"], 1);

  ASSERT_TRUE(answer({{"t", 1}, {"participant", people(21, 20)}}));
  // rowTexts() stops at the first missing cell, starting from row 0, so the list must be back at
  // the top for it to return anything.
  topList()->setContentOffset(0);
  EXPECT_EQ(rowTexts().front(), "1|观众1");
  scrollToEnd();
  ASSERT_TRUE(answer({{"t", 1}, {"participant", Json::array()}}));
  EXPECT_EQ(footer(), "没有更多内容了");
  EXPECT_EQ(pendingCount(kParticipants), 0u);
  // The first person of page two is number 21.
  topList()->setContentOffset(20 * 41);
  // Rows are 41 apart, so an offset of 820 brings row 20 to the top, where it has a cell to read.
  EXPECT_EQ(textsUnder(*topList()->cellFor({0, 20})), "21|观众21");
}

TEST_F(UserListTest, AnEmptyFirstPageShowsNoRowsNoFooterAndAsksNoMore) {
  openRecord(riddleRecord());
  ASSERT_TRUE(tap("查看猜中观众"));
  ASSERT_TRUE(answer({{"t", 3}, {"guessUserList", Json::array()}}));
  EXPECT_TRUE(rowTexts().empty());
  EXPECT_EQ(footer(), "<no footer>");
  EXPECT_EQ(pendingCount(kParticipants), 0u);
}

TEST_F(UserListTest, AFailedOrMalformedPageKeepsTheRowsAndTheCursor) {
  // The last entry has a good status but a list as its data; here the persons sit in a member of
  // an object, unlike the history list, whose data is the list itself.
  const std::vector<std::pair<Json, Json>> failures = {
      {Json{{"status", 3}}, nullptr},
      {Json(), Json{{"status", 501}}},
      {Json("{broken"), nullptr},
      {Json{{"status", 0}, {"data", Json::array()}}, nullptr},
  };
  openRecord(voteRecord());
  ASSERT_TRUE(tap("爬山"));
  ASSERT_TRUE(answer({{"t", 1}, {"participant", people(1, 20)}}));
  for (const auto& [reply, error] : failures) {
    scrollToEnd();
    ASSERT_EQ(pendingCount(kParticipants), 1u);
    // The same cursor on every turn shows that the failure before it did not move it.
    EXPECT_EQ(Json(listRequest()->form)["final_id"], "20");
    ASSERT_TRUE(host.reply(kParticipants, reply, error));
    EXPECT_EQ(topList()->contentHeight(), 41.0 * 21) << "20 rows and the footer";
    EXPECT_EQ(footer(), "<spinner>");
    // Leaving the end lets the next scrollToEnd() bring the last row into view again, which is
    // what asks for the page once more.
    topList()->setContentOffset(0);
  }
  // A page that repeats persons adds each once and then the list ends.
  scrollToEnd();
  // Persons 16 to 21, of whom 16 to 20 are already listed: one new row makes 21, and with the
  // footer 22 times 41.
  ASSERT_TRUE(answer({{"t", 1}, {"participant", people(16, 6)}}));
  EXPECT_EQ(topList()->contentHeight(), 41.0 * 22);
  topList()->setContentOffset(0);
  scrollToEnd();
  // Person 20 is already listed, so this page adds nothing and ends the list just as an empty one
  // would.
  ASSERT_TRUE(answer({{"t", 1}, {"participant", people(20, 1)}}));
  EXPECT_EQ(footer(), "没有更多内容了");
}

TEST_F(UserListTest, ClosingSavesFalseSoTheVoteOptionListsParticipantsAgain) {
  openRecord(riddleRecord());
  ASSERT_TRUE(tap("查看幸运观众"));
  ASSERT_TRUE(answer({{"participants", people(1, 2)}}));
  back();
  EXPECT_EQ(cached(keys::TULVA_HISTORY_USER_LIST_DRAW), "false");
  EXPECT_TRUE(shows("查看猜中观众")) << "back on the riddle record";

  ASSERT_TRUE(tap("查看猜中观众"));
  EXPECT_NE(pending(kParticipants), nullptr);
  // A further reward request may still be waiting from the first list; answer() picks the
  // participants request before it.
  ASSERT_TRUE(answer({{"t", 3}, {"guessUserList", people(5, 1)}}));
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"1|观众5"}));
  back();

  ASSERT_TRUE(tap("查看幸运观众"));
  back();
  // Clears the reward requests of the closed lists, so that the check for none at the end speaks
  // of the vote's list alone.
  while (host.reply(kRewards, nullptr)) {
  }
  openConsole();
  openRecord(voteRecord());
  ASSERT_TRUE(tap("爬山"));
  EXPECT_NE(pending(kParticipants), nullptr);
  EXPECT_EQ(pending(kRewards), nullptr);
}

TEST_F(UserListTest, AReplyAfterCloseIsDroppedAndTheNextOpeningStartsAtPageOne) {
  openRecord(voteRecord());
  ASSERT_TRUE(tap("爬山"));
  ASSERT_TRUE(answer({{"t", 1}, {"participant", people(1, 20)}}));
  scrollToEnd();  // page two asked for
  back();
  ASSERT_TRUE(tap("爬山"));
  // Page two of the closed list and page one of the new one wait together. Replies go to the older
  // first, so the next answer is the stale one and must leave the new list empty.
  ASSERT_EQ(pendingCount(kParticipants), 2u);
  EXPECT_FALSE(Json(host.pending().back().request.form).contains("final_id"));
  ASSERT_TRUE(answer({{"t", 1}, {"participant", people(21, 20)}}));  // the old page two
  EXPECT_TRUE(rowTexts().empty());
  ASSERT_TRUE(answer({{"t", 1}, {"participant", people(1, 3)}}));
  EXPECT_EQ(rowTexts().front(), "1|观众1");
  EXPECT_EQ(rowTexts().size(), 3u);
}

TEST_F(UserListTest, WithoutAStreamerTokenTheRequestGoesWithoutIt) {
  // Must come after the fixture's openConsole(), which saves a token. The form then lacks the key
  // altogether instead of carrying an empty value.
  host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, std::nullopt);
  openRecord(voteRecord());
  ASSERT_TRUE(tap("爬山"));
  EXPECT_EQ(Json(listRequest()->form), (Json{{"_id", "vote-1"}, {"option_idx", 0}}));
}

TEST_F(UserListTest, ClosingTheHistoryListClosesTheListAboveIt) {
  p().history.show();
  ASSERT_TRUE(replyOk(kListHistory, Json::array({voteRecord()})));
  ASSERT_TRUE(tap("周末去哪"));
  ASSERT_TRUE(tap("看海"));
  // Three pages are open here: history list, vote record and participant list. Closing the lowest
  // must take down both above it, and the participant list must still save "false" as it does when
  // closed by its own arrow.
  p().history.onDestroy();
  EXPECT_EQ(cached(keys::TULVA_HISTORY_USER_LIST_DRAW), "false");
  EXPECT_TRUE(query->screen().empty()) << query->screenText();
  // The list's request was never answered before the close, so this reply arrives with no page
  // left to show it.
  ASSERT_TRUE(answer({{"t", 1}, {"participant", people(1, 2)}}));
  EXPECT_FALSE(shows("观众1"));
}

}  // namespace
}  // namespace tulva::history::testing
