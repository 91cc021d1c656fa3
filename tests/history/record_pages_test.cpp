// The four record pages: what each shows for a record (a table of records
// and the rows they give), loading by id when no record is given (the
// lottery from its own host), failed loads, and going back.

#include "history_fixture.h"

namespace tulva::history::testing {
namespace {

// Feeds record JSON to the four record pages and compares the rows their list draws with expected
// text. A record reaches a page in two ways: handed to show(record), which must send nothing, or
// fetched after show() with the id saved in the cache, in which case the rows fill in when the
// reply comes. The host outlives openConsole(), so its cache, waiting requests and log of sent
// requests carry over from case to case while the pages are built anew.
constexpr std::int64_t kCreated = 1700000000000;

// Titles sit in ads.options and counts in the outer options, paired by position: 爬山 with 123456,
// 看海 with 0. The counts range from zero to six digits, so the rows show that zero is still printed
// and large numbers are neither grouped nor shortened.
Json voteRecord() {
  return {
      {"_id", "v1"},
      {"t", 1},
      {"created", kCreated},
      {"ads",
       {{"t", 1},
        {"title", "周末去哪"},
        {"options",
         {{{"title", "爬山"}}, {{"title", "看海"}}, {{"title", "逛街"}}, {{"title", "宅家"}}}}}},
      {"options", {{{"count", 123456}}, {{"count", 0}}, {{"count", 7}}, {{"count", 99999}}}}};
}

class RecordPagesTest : public HistoryTest {
 protected:
  // Every section's on-screen rows, in order, as "kind: texts".
  std::vector<std::string> sections() const {
    std::vector<std::string> out;
    ui::ListView* list = topList();
    // A section without a first cell adds nothing and the scan goes on, so an absent section
    // leaves no trace in the result. Within a section the first missing cell ends the rows.
    for (int s = 0; s < 4; ++s) {
      for (int r = 0;; ++r) {
        ui::View* cell = list->cellFor({s, r});
        if (cell == nullptr) break;
        // Empty labels are skipped by textsUnder, so a row without text gives the bare prefix, as
        // in "Space: ", and a title without a value has no "|".
        out.push_back(cell->tag() + ": " + textsUnder(*cell));
      }
    }
    return out;
  }
  using Lines = std::vector<std::string>;
};

// The pages are separate members, so each case carries a small function that picks its page and
// hands over the record.
struct Shown {
  const char* name;
  std::function<void(console::ConsolePages&, const Json&)> show;
  Json record;
  std::vector<std::string> rows;
};

// The pairs of similar cases mark where a page chooses. A drawn lottery with two winners and three
// prizes shows 2, the length of its winner list, while one without that list shows winnerAmount. A
// riddle gets its prize row and its second link only when rewardsTitle holds text; an empty one
// counts as none.
TEST_F(RecordPagesTest, EachRecordPageShowsItsRowsInItsFormats) {
  const std::string start = timeFormat(kCreated);
  const std::vector<Shown> cases = {
      {"vote with four options",
       [](auto& p, const Json& r) { p.history_vote.show(r); },
       voteRecord(),
       {"Title: 投票|周末去哪", "Title: 开始时间|" + start, "Space: ", "VoteDetail: 爬山|123456票",
        "VoteDetail: 看海|0票", "VoteDetail: 逛街|7票", "VoteDetail: 宅家|99999票"}},
      {"vote without results",
       [](auto& p, const Json& r) { p.history_vote.show(r); },
       Json{{"_id", "v2"}, {"t", 1}, {"ads", {{"title", "空投票"}}}},
       {"Title: 投票|空投票", "Title: 开始时间", "Space: "}},
      {"lottery",
       [](auto& p, const Json& r) { p.history_draw.show(r); },
       Json{{"_id", "d1"},
            {"t", 2},
            {"created", kCreated},
            {"count", 1234567},
            {"ads", {{"title", "抽大奖"}, {"winnerAmount", 100000}}}},
       {"DrawDetail: 抽奖|抽大奖", "DrawDetail: 开始时间|" + start, "DrawDetail: 参与人数|1234567",
        "DrawDetail: 中奖人数|100000", "Space: ", "Button: 查看中奖名单"}},
      {"drawn lottery: the winners drawn, fewer than the prizes",
       [](auto& p, const Json& r) { p.history_draw.show(r); },
       Json{{"_id", "d3"},
            {"t", 2},
            {"created", kCreated},
            {"count", 2},
            {"isDeleted", true},
            {"winner", Json::array({{{"nickname", "小鱼"}}, {{"nickname", "阿星"}}})},
            {"ads", {{"title", "三个奖"}, {"winnerAmount", 3}}}},
       {"DrawDetail: 抽奖|三个奖", "DrawDetail: 开始时间|" + start, "DrawDetail: 参与人数|2",
        "DrawDetail: 中奖人数|2", "Space: ", "Button: 查看中奖名单"}},
      {"lottery without winner amount",
       [](auto& p, const Json& r) { p.history_draw.show(r); },
       Json{{"_id", "d2"},
            {"t", 2},
            {"created", kCreated},
            {"count", 3},
            {"ads", {{"title", "小奖"}}}},
       {"DrawDetail: 抽奖|小奖", "DrawDetail: 开始时间|" + start, "DrawDetail: 参与人数|3",
        "DrawDetail: 中奖人数", "Space: ", "Button: 查看中奖名单"}},
      {"like",
       [](auto& p, const Json& r) { p.history_like.show(r); },
       Json{{"_id", "k1"},
            {"t", 4},
            {"created", kCreated},
            {"count", 250000},
            {"ads", {{"title", "点亮"}}}},
       {"Item: 点赞|点亮", "Item: 开始时间|" + start, "Item: 点赞次数|250000"}},
      {"like whose count is empty text",
       [](auto& p, const Json& r) { p.history_like.show(r); },
       Json{{"_id", "k2"},
            {"t", 4},
            {"created", kCreated},
            {"count", ""},
            {"ads", {{"title", "点亮"}}}},
       {"Item: 点赞|点亮", "Item: 开始时间|" + start, "Item: 点赞次数"}},
      {"riddle with a lottery",
       [](auto& p, const Json& r) { p.history_riddle.show(r); },
       Json{{"_id", "r1"},
            {"t", 3},
            {"created", kCreated},
            {"rewardsTitle", "签名照"},
            {"ads", {{"title", "一口咬掉牛尾巴"}}}},
       {"Title: 猜谜|一口咬掉牛尾巴", "Title: 开始时间|" + start, "Title: 抽奖名称|签名照",
        "Space: ", "RiddleDetail: 查看猜中观众", "RiddleDetail: 查看幸运观众"}},
      {"riddle whose prize is empty",
       [](auto& p, const Json& r) { p.history_riddle.show(r); },
       Json{{"_id", "r2"},
            {"t", 3},
            {"created", kCreated},
            {"rewardsTitle", ""},
            {"ads", {{"title", "谜"}}}},
       {"Title: 猜谜|谜", "Title: 开始时间|" + start, "Space: ", "RiddleDetail: 查看猜中观众"}},
      {"riddle without a lottery",
       [](auto& p, const Json& r) { p.history_riddle.show(r); },
       Json{{"_id", "r3"}, {"t", 3}, {"created", kCreated}, {"ads", {{"title", "谜"}}}},
       {"Title: 猜谜|谜", "Title: 开始时间|" + start, "Space: ", "RiddleDetail: 查看猜中观众"}},
  };
  for (const Shown& c : cases) {
    SCOPED_TRACE(c.name);
    c.show(p(), c.record);
    EXPECT_EQ(sections(), c.rows);
    // The count runs over everything the host has sent, which openConsole() does not clear, so it
    // also covers the cases before this one.
    EXPECT_EQ(sentCount(kRecord), 0u) << "a given record needs no request";
    // A fresh console removes this case's page, so topList() finds the next page's list and not
    // one left open.
    openConsole();
  }
}

TEST_F(RecordPagesTest, AVoteOptionRowEndsWithTheGreyArrow) {
  p().history_vote.show(voteRecord());
  // One arrow for each of the four options; the title and time rows add none.
  EXPECT_EQ(query->findAll(Selector::image("btn_go_right_grey@3x.png")).size(), 4u);
}

// The address is compared whole, not by its ending, because the host part is what sets the lottery
// apart from the other three.
struct Loading {
  const char* name;
  std::function<void(console::ConsolePages&)> show;
  std::string address;  // the whole address the GET goes to
  Json record;
  std::string loadedText;  // shown once the record is there
};

TEST_F(RecordPagesTest, WithoutARecordEachPageLoadsTheSavedIdByGet) {
  host.properties.environmentLevel = 2;
  host.hostSettings.set("service.test", "http://svc.test/api/");
  host.hostSettings.set("lottery.test", "http://lottery.test/");
  openConsole();
  const std::vector<Loading> cases = {
      {"vote", [](auto& p) { p.history_vote.show(); },
       "http://svc.test/api/streamer/hy_tag/get_specific", voteRecord(), "123456票"},
      {"like", [](auto& p) { p.history_like.show(); },
       "http://svc.test/api/streamer/hy_tag/get_specific",
       Json{{"t", 4}, {"count", 5}, {"ads", {{"title", "点亮"}}}}, "点亮"},
      {"riddle", [](auto& p) { p.history_riddle.show(); },
       "http://svc.test/api/streamer/hy_tag/get_specific",
       Json{{"t", 3}, {"ads", {{"title", "谜面"}}}}, "谜面"},
      {"lottery", [](auto& p) { p.history_draw.show(); },
       "http://lottery.test/api/streamer/hy_tag/get_specific",
       Json{{"t", 2}, {"count", 9}, {"ads", {{"title", "抽大奖"}}}}, "抽大奖"},
  };
  for (const Loading& c : cases) {
    SCOPED_TRACE(c.name);
    host.presetCache(keys::TULVA_HISTORY_SELECTED_ID, "tag-42");
    c.show(p());
    // The pointer refers to the waiting request itself, so everything read through it comes before
    // the reply that takes the request off the queue.
    const HttpRequest* request = pending(kRecord);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->method, HttpRequest::Method::get);
    EXPECT_EQ(request->url, c.address);
    // Comparing the whole query also rules out extra parameters.
    EXPECT_EQ(Json(request->query), (Json{{"streamer_token", kToken}, {"_id", "tag-42"}}));
    // Checked before the reply as well, so the text can only have come from the loaded record.
    EXPECT_FALSE(shows(c.loadedText));
    ASSERT_TRUE(replyOk(kRecord, c.record));
    EXPECT_TRUE(shows(c.loadedText));
    openConsole();
  }
}

TEST_F(RecordPagesTest, AFailedLoadLeavesTheValuesEmptyAndShowsNothing) {
  host.presetCache(keys::TULVA_HISTORY_SELECTED_ID, "tag-42");
  // Each pair is a reply and a transfer error. The first two carry a full vote record, so they
  // show that a non-zero status or a missing envelope is enough to reject it.
  const std::vector<std::pair<Json, Json>> failures = {
      {Json{{"status", 1}, {"data", voteRecord()}}, nullptr},
      {voteRecord(), nullptr},  // no envelope
      {Json{{"status", 0}, {"data", "not a record"}}, nullptr},
      {Json(), Json{{"status", 500}}},
  };
  for (const auto& [reply, error] : failures) {
    // The same page is shown again without a new console. The reply on the next line succeeds only
    // if a request is waiting, so each turn also shows that show() asks anew after a failure.
    p().history_vote.show();
    ASSERT_TRUE(host.reply(kRecord, reply, error));
    // The fixed titles stay, their values are empty, and there are no option rows because no
    // options are known.
    EXPECT_EQ(sections(), (Lines{"Title: 投票", "Title: 开始时间", "Space: "}));
    EXPECT_TRUE(host.toasts().empty());
  }
}

TEST_F(RecordPagesTest, BeforeItsRecordTheRiddleLaysOutAsIfItHadALottery) {
  host.presetCache(keys::TULVA_HISTORY_SELECTED_ID, "r9");
  p().history_riddle.show();
  // Six rows before the reply, with the prize row and the link to the lucky watchers among them.
  EXPECT_EQ(sections(), (Lines{"Title: 猜谜", "Title: 开始时间", "Title: 抽奖名称", "Space: ",
                               "RiddleDetail: 查看猜中观众", "RiddleDetail: 查看幸运观众"}));
  // This record has no rewardsTitle, so both lottery rows go and four remain. It has no created
  // either, so the start time stays blank.
  ASSERT_TRUE(replyOk(kRecord, Json{{"t", 3}, {"ads", {{"title", "谜"}}}}));
  EXPECT_EQ(sections(),
            (Lines{"Title: 猜谜|谜", "Title: 开始时间", "Space: ", "RiddleDetail: 查看猜中观众"}));
}

TEST_F(RecordPagesTest, BackReturnsToTheHistoryListWithItsRowsAndALateRecordIsDropped) {
  p().history.show();
  // Twenty rows keep the last one out of view, so the list does not ask for page two and the count
  // of sent requests below can stay at 1.
  ASSERT_TRUE(replyOk(kListHistory, tags("v", 20)));
  ASSERT_TRUE(tap("标题v3"));
  EXPECT_TRUE(shows("投票记录"));
  ASSERT_TRUE(query->tap(Selector::image("TULVA_ICON_WHITE_LEFT_ARROW", -1)));
  EXPECT_FALSE(shows("投票记录"));
  // Two rows far apart show that the list kept its rows and not just its first one.
  EXPECT_TRUE(shows("标题v0") && shows("标题v12"));
  EXPECT_EQ(sentCount(kListHistory), 1u);

  host.presetCache(keys::TULVA_HISTORY_SELECTED_ID, "v3");
  p().history_like.show();
  // Closing twice must do no harm. The request stays with the host after the close, which is why
  // the reply below still finds it; only its effect on the screen is dropped.
  p().history_like.onDestroy();
  p().history_like.onDestroy();
  ASSERT_TRUE(replyOk(kRecord, Json{{"t", 4}, {"ads", {{"title", "迟到的记录"}}}}));
  EXPECT_FALSE(shows("迟到的记录"));
}

}  // namespace
}  // namespace tulva::history::testing
