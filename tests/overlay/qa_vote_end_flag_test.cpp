// The ended vote crowns its leaders only when the record says the vote was
// deleted; an end message without that flag shows the final counts and
// "已结束" but crowns nobody.

#include "vote_fixture.h"

namespace tulva::overlay::testing {
namespace {

class VoteEndFlag : public VoteTest {
 protected:
  void SetUp() override {
    host.properties.user = nullptr;  // before-vote without any request
    load();
    showWatcher();
  }
};

TEST_F(VoteEndFlag, EndMessageWithoutTheFlagCrownsNobody) {
  // On screen first, then ended by a message that lacks isDeleted.
  push("hy_CreateStreamerTag", voteTag("t1", {0, 0}));
  Json end = voteTag("t1", {2, 1});
  end.erase("isDeleted");
  push("hy_RemoveStreamerTag", end);
  EXPECT_TRUE(shows("已结束"));
  EXPECT_EQ(results(2), (std::vector<std::string>{"67%", "33%"}));
  EXPECT_TRUE(crowned().empty());

  // The same for a vote that was not on screen.
  ASSERT_TRUE(tapImage("TULVA_ICON_VOTE_CLOSE"));
  Json other = voteTag("t2", {1, 3});
  other["isDeleted"] = false;
  push("hy_RemoveStreamerTag", other);
  EXPECT_TRUE(shows("已结束"));
  EXPECT_EQ(results(2), (std::vector<std::string>{"25%", "75%"}));
  EXPECT_TRUE(crowned().empty());

  // A later message that does say so crowns the leader.
  other["isDeleted"] = true;
  push("hy_RemoveStreamerTag", other);
  EXPECT_EQ(crowned(), (std::vector<int>{2}));
}

TEST_F(VoteEndFlag, StreamerEndStillCrownsEvenWhenItsRefreshFails) {
  host.properties.user = Json{{"uid", "u1"}};
  host.presetCache("TULVA_CONFIG_STREAMER_TOKEN", "st");
  load();
  showStreamer(voteTag("t3", {4, 1}));
  ASSERT_TRUE(tap("结束投票"));
  ASSERT_TRUE(host.replyOk(kEndTag, Json::object()));
  ASSERT_TRUE(host.reply(kStreamerView, Json{{"status", 9}}));
  EXPECT_TRUE(shows("已结束"));
  EXPECT_EQ(crowned(), (std::vector<int>{1}));
}

}  // namespace
}  // namespace tulva::overlay::testing
