// Reaching the console's page objects by module name through the page's
// entry door ("history_draw:show"), as hosts and scenarios do.

#include "console/console_modules.h"

#include "console_fixture.h"

namespace tulva::console::console_testing {
namespace {

class ConsoleModulesTest : public ConsoleTest {};

TEST_F(ConsoleModulesTest, ARecordPageOpenedWithoutARecordLoadsTheCachedIdFromItsBase) {
  host.properties.environmentLevel = 2;
  host.hostSettings.set("lottery.test", "http://lottery.test/");
  load();
  host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, "tok-9");
  host.presetCache(keys::TULVA_HISTORY_SELECTED_ID, "draw-7");
  call("history_draw:show");
  ASSERT_EQ(host.pending().size(), 1u);
  const platform::HttpRequest& request = host.pending().front().request;
  EXPECT_EQ(request.method, platform::HttpRequest::Method::get);
  EXPECT_EQ(request.url, "http://lottery.test/api/streamer/hy_tag/get_specific");
  EXPECT_EQ(Json(request.query), (Json{{"streamer_token", "tok-9"}, {"_id", "draw-7"}}));
  ASSERT_TRUE(host.replyOk("hy_tag/get_specific",
                           Json{{"t", 2}, {"count", 123456}, {"ads", {{"title", "年终抽奖"}}}}));
  EXPECT_TRUE(shows("年终抽奖"));
  EXPECT_TRUE(shows("123456"));
  // Its link leads on as from the history list.
  ASSERT_TRUE(tap("查看中奖名单"));
  EXPECT_NE(host.findPending("streamer/hy_tag/get_specific_participant"), nullptr);
}

TEST_F(ConsoleModulesTest, AnEntryTakesItsArgumentsAsTheCallerGivesThem) {
  show();
  // A record shows at once, without a request.
  const std::size_t sent = host.sent().size();
  call("history_like:show", Json::array({{{"t", 4}, {"count", 5}, {"ads", {{"title", "点亮"}}}}}));
  EXPECT_TRUE(shows("点亮"));
  EXPECT_EQ(host.sent().size(), sent);
  // An own resource by id and review state opens the editor frame locked
  // under review.
  host.presetCache(keys::TULVA_CONFIG_RESOURCE_TYPE, "1");
  call("config:show", Json::array({"r1", 1}));
  ASSERT_NE(pages().config.panel(), nullptr);
  EXPECT_EQ(pages().config.configType(), Config::ConfigType::ownResource);
  EXPECT_EQ(pages().config.configEditType(), Config::ConfigEditType::locked);
  ASSERT_NE(host.findPending("streamer/hy_resource/get_specific"), nullptr);
  EXPECT_EQ(host.findPending("streamer/hy_resource/get_specific")->request.form["_id"], "r1");
}

TEST_F(ConsoleModulesTest, UnknownModulesAndEntriesAreRefused) {
  load();
  for (const char* name : {"history_draw:nope", "nowhere:show", "history_draw", ":show",
                           "history_draw:", "head:show", "interaction:show:extra"}) {
    EXPECT_FALSE(page->callEntry(name, Json::array())) << name;
  }
  EXPECT_TRUE(page->callEntry("interaction:show", Json::array()));
  EXPECT_NE(interaction().panel(), nullptr);
}

// Every entry, in any order a host may call it, with or without the console
// open and with arguments of the wrong kinds, leaves the page working.
TEST_F(ConsoleModulesTest, EveryEntryIsSafeBeforeDuringAndAfterTheConsole) {
  const std::vector<std::string> names = moduleEntryNames();
  ASSERT_FALSE(names.empty());
  const Json argumentSets[] = {Json::array(), Json::array({nullptr, "x", 3.5, Json::object()}),
                               Json::array({Json::array(), true, -1, "1"})};
  for (const Json& args : argumentSets) {
    SCOPED_TRACE(args.dump());
    load();
    for (const std::string& name : names) ASSERT_TRUE(page->callEntry(name, args)) << name;
    show();
    host.replyOk(kConfig, voteAndLike());
    for (const std::string& name : names) ASSERT_TRUE(page->callEntry(name, args)) << name;
    // Whatever is still waiting is answered after the pages it came from.
    while (!host.pending().empty()) {
      host.reply(host.pending().front().request.url, Json{{"status", 0}, {"data", nullptr}});
    }
    call("interaction:onDestroy");
    show();
    ASSERT_TRUE(host.replyOk(kConfig, voteAndLike()));
    EXPECT_TRUE(shows("投票"));
  }
}

}  // namespace
}  // namespace tulva::console::console_testing
