// The guide page: each type's lines exactly as written, row heights by the
// lines' byte length, and a fresh choice of lines at every opening.

#include "console_fixture.h"

namespace tulva::console::console_testing {
namespace {

// Drives the loaded console through taps and the host cache, then compares the guide's list of
// lines with what is drawn. The guide takes its type from the cached resource type, not from an
// argument, so a test either walks in through the resource list or writes that key itself before
// show(). Screen size is set before load(), as the metrics are expected to follow it.
class GuideTest : public ConsoleTest {
 protected:
  // The guide of `type` opened from its resource list.
  void openGuide(int type) {
    // A failed ASSERT in here leaves this helper but not the calling test, which then goes on with
    // no guide open.
    openResourceList(type);
    ASSERT_TRUE(tapTag("head_guide"));
    ASSERT_NE(pages().guide.panel(), nullptr);
  }
  ui::ListView* list() { return dynamic_cast<ui::ListView*>(byTag("guide_list")); }
};

TEST_F(GuideTest, EachTypeShowsItsLinesExactlyAndInOrder) {
  struct Case {
    int type;
    std::size_t count;
    std::vector<std::pair<std::size_t, const char*>> samples;  // position from 1, text
  };
  const Case cases[] = {
      {1,
       6,
       {{1, "1.主播完成配置后即可开启投票互动"},
        {6, "6.若主播配置的互动违规，官方有权结束互动，并取消主播的投票互动权"}}},
      {2,
       7,
       {{5, "5.中奖用户可即时看到，主播也可在历史纪录中查看，主播需自主发放奖品"},
        {7, "7.若主播的抽奖互动违规，官方有权结束互动，并取消主播的抽奖互动权"}}},
      {3,
       7,
       {{2, "2.开启互动后，观众即可在直播间猜字谜弹框中进行猜谜，同时猜谜观众会在弹幕中特殊标识"},
        {6, "6.中奖用户可即时看到，主播也可在历史记录中查看，主播需自主发放奖品"}}},
      {4,
       4,
       {{1, "1.主播完成配置之后即可开启点赞互动"},
        {4, "4.若主播的点赞互动违规，官方有权结束互动，并取消主播的点赞互动权"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    load();
    // Even seven rows of two lines need just 7 * 42 = 294 units plus the header.
    host.properties.screen = {375, 1400};  // every row inside the viewport
    load();
    openGuide(c.type);
    const auto& lines = pages().guide.lines();
    ASSERT_EQ(lines.size(), c.count);
    for (const auto& [position, text] : c.samples) {
      EXPECT_EQ(lines[position - 1], text);
      EXPECT_TRUE(shows(text)) << text;
    }
    const auto seen = query->screen();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].substr(0, 2), std::to_string(i + 1) + ".");
      EXPECT_NE(std::find(seen.begin(), seen.end(), lines[i]), seen.end()) << lines[i];
    }
  }
}

TEST_F(GuideTest, RowHeightsFollowTheLinesByteLength) {
  struct Case {
    double screenWidth;
    int type;
    std::size_t line;  // from 1
    double rowHeight;  // design units
    int labelLines;
  };
  // The scale widens the label but not the estimated text width, so the same 83-byte line wraps at
  // 375 and fits at 414, where the label is 380.88 wide.
  const Case cases[] = {
      {375, 1, 1, 23.5, 1},                        // 47 bytes
      {375, 1, 5, 42, 2},                          // 83 bytes: 357 > 345
      {375, 3, 2, 42, 2},   {375, 3, 4, 23.5, 1},  // 73 bytes
      {414, 1, 5, 23.5, 1},                        // 357 < 345 * 1.104
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.line));
    host.properties.screen = {c.screenWidth, 1400};
    load();
    openGuide(c.type);
    const double scale = page->context().metrics.scale;
    const std::string& text = pages().guide.lines()[c.line - 1];
    auto* label = dynamic_cast<ui::Label*>(query->find(Selector::text(text)));
    ASSERT_NE(label, nullptr) << screen();
    EXPECT_DOUBLE_EQ(label->frame().h, c.rowHeight * scale);
    EXPECT_DOUBLE_EQ(label->frame().x, 15 * scale);
    EXPECT_DOUBLE_EQ(label->frame().w, 345 * scale);
    Json props;
    label->writeProps(props);
    EXPECT_EQ(props["lines"], c.labelLines);
  }
}

TEST_F(GuideTest, ReopeningForAnotherTypeShowsOnlyTheNewLines) {
  openGuide(4);
  // The -1 has to pick the guide's own back button, which the null panel below confirms.
  ASSERT_TRUE(tapTag("head_back", -1));
  EXPECT_EQ(pages().guide.panel(), nullptr);
  EXPECT_TRUE(pages().guide.lines().empty());
  host.presetCache(keys::TULVA_CONFIG_RESOURCE_TYPE, "1");
  pages().guide.show();
  EXPECT_EQ(pages().guide.lines().size(), 6u);
  EXPECT_FALSE(shows("1.主播完成配置之后即可开启点赞互动"));
  pages().guide.onDestroy();
  // An unknown type after a close has no lines to show.
  host.presetCache(keys::TULVA_CONFIG_RESOURCE_TYPE, "7");
  pages().guide.show();
  // A list is still built for type 7, so it can be dereferenced, but it holds no rows.
  EXPECT_EQ(list()->contentHeight(), 0);
  pages().guide.onDestroy();
  // Nothing is asserted for this second close; it passes by returning with no panel left to
  // remove.
  pages().guide.onDestroy();
}

}  // namespace
}  // namespace tulva::console::console_testing
