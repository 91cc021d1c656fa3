// A vote opened on the widget while another is on screen starts from scratch:
// nothing the watcher did for the first one counts for the second.

#include "vote_fixture.h"

namespace tulva::overlay::testing {
namespace {

class VoteReopen : public VoteTest {
 protected:
  void SetUp() override {
    showWatcher();
    host.reply(kWatcherInfo, Json{{"status", 1}});
    host.presetCache(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN, "wt");
  }
};

TEST_F(VoteReopen, TheNextVoteHidesItsCountsUntilTheWatcherHasVotedInIt) {
  push("hy_CreateStreamerTag", voteTag("t1", {1, 2}));
  ASSERT_TRUE(host.replyOk(kWatcherView,
                           {{"isParticipated", 2}, {"options", {{{"count", 1}}, {{"count", 3}}}}}));
  ASSERT_EQ(results(2), (std::vector<std::string>{"25%", "75%"}));

  // Opened directly over the first one, before its watcher's view answers.
  overlay->activeVote.show(voteTag("t2", {0, 0}));
  push("hy_SyncTagData", voteTag("t2", {4, 4}));
  EXPECT_EQ(results(2), (std::vector<std::string>{"", ""})) << "counts of a vote not yet voted in";

  ASSERT_TRUE(host.replyOk(kWatcherView,
                           {{"isParticipated", 1}, {"options", {{{"count", 4}}, {{"count", 4}}}}}));
  EXPECT_EQ(results(2), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(statusLine(), "免费投票");
}

}  // namespace
}  // namespace tulva::overlay::testing
