// The history as the console opens it: the header's "历史记录" opens the list
// over the type list with the token the console stored, and the back
// buttons lead down again to the type list.

#include <gtest/gtest.h>

#include "foundation/tulva_string.h"
#include "headless/headless_host.h"
#include "headless/scene_query.h"
#include "pages/pages.h"

namespace tulva::history::testing {
namespace {

using headless::Selector;
using Json = nlohmann::json;

TEST(HistoryFromTheConsole, TheRecordButtonOpensTheHistoryOverTheTypeList) {
  headless::HeadlessHost host;
  auto page = openPage("console", host);
  ASSERT_NE(page, nullptr);
  headless::SceneQuery query(page->context().scene);
  ASSERT_TRUE(page->callEntry("show", Json::array({nullptr})));
  ASSERT_TRUE(host.replyOk(
      "streamer/hy_config",
      {{"streamerToken", "tok-1"}, {"resourceType", {{{"mark", 1}, {"comment", "投票"}}}}}));

  ASSERT_TRUE(query.tap(Selector::text(str::TULVA_INTERACTION_RECORD_TEXT)));
  const auto* request = host.findPending("streamer/hy_tag/get_list_history");
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(Json(request->request.form), (Json{{"streamer_token", "tok-1"}, {"t", 1}}));
  ASSERT_TRUE(
      host.replyOk("streamer/hy_tag/get_list_history",
                   Json::array({{{"_id", "a"}, {"t", 1}, {"ads", {{"title", "周末去哪"}}}}})));
  ASSERT_TRUE(query.tap(Selector::text("周末去哪")));
  EXPECT_TRUE(query.shows("投票记录"));

  // Each back button closes the page on top, down to the type list.
  ASSERT_TRUE(query.tap(Selector::image("TULVA_ICON_WHITE_LEFT_ARROW", -1)));
  EXPECT_FALSE(query.shows("投票记录"));
  EXPECT_TRUE(query.shows("周末去哪"));
  ASSERT_TRUE(query.tap(Selector::image("TULVA_ICON_WHITE_LEFT_ARROW", -1)));
  EXPECT_FALSE(query.shows("名称"));
  EXPECT_TRUE(query.shows(str::TULVA_INTERACTION_CENTER_TEXT));
}

}  // namespace
}  // namespace tulva::history::testing
