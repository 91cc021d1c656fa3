/*
 * Checks the final numbers and crowns of an ended vote. Most tests open the vote straight from its
 * end message, so the counts in that message are what the widget shows; one has the vote on screen
 * first to check how counts are merged. The readers of the fixture then collect the result texts
 * and crown positions from the view tree.
 */
#include "vote_fixture.h"

namespace tulva::overlay::testing {
namespace {

// Final results as every device shows them: the ended vote, opened from
// its end message.
class VoteResults : public VoteTest {
 protected:
  // Loads a new page per call, so a table of cases can run in one test without the previous vote
  // on screen. isDeleted must be true, or no crowns appear.
  void end(const std::vector<int>& counts, int optionDisplay) {
    load();
    showWatcher();
    Json ended = voteTag("t1", counts, optionDisplay);
    ended["isDeleted"] = true;
    push("hy_RemoveStreamerTag", ended);
  }
};

struct DisplayCase {
  std::vector<int> counts;
  int optionDisplay;
  std::vector<std::string> shown;
};

// Display 1 shows percentages, each rounded by itself, so they need not add up to 100: 1 and 7
// give 13% and 88%. Display 2 shows counts: 99999 is written out, while from 100000 on units of 万
// (10000) are cut off and not rounded, so 1999999 gives 199万.
TEST_F(VoteResults, PercentAndNumberDisplay) {
  const DisplayCase cases[] = {
      {{0, 0, 0}, 1, {"0%", "0%", "0%"}},
      {{1, 2}, 1, {"33%", "67%"}},
      {{1, 7}, 1, {"13%", "88%"}},  // 0.125 rounds half up to 0.13
      {{1, 1, 1}, 1, {"33%", "33%", "33%"}},
      {{29, 71}, 1, {"29%", "71%"}},  // 0.29 * 100 is not quite 29 in binary
      {{1, 0, 0, 0}, 1, {"100%", "0%", "0%", "0%"}},
      {{123456, 0}, 2, {"12万", "0"}},
      {{99999, 100000}, 2, {"99999", "10万"}},
      {{1999999, 7}, 2, {"199万", "7"}},
  };
  for (const DisplayCase& c : cases) {
    end(c.counts, c.optionDisplay);
    EXPECT_EQ(results(static_cast<int>(c.counts.size())), c.shown)
        << ::testing::PrintToString(c.counts) << " display " << c.optionDisplay;
  }
}

TEST_F(VoteResults, ARecordThatNeverChoseADisplayShowsPercentages) {
  load();
  showWatcher();
  Json ended = voteTag("t1", {1, 3});
  ended["ads"].erase("optionDisplay");
  ended["isDeleted"] = true;
  push("hy_RemoveStreamerTag", ended);
  EXPECT_EQ(results(2), (std::vector<std::string>{"25%", "75%"}));
}

struct CrownCase {
  std::vector<int> counts;
  std::vector<int> crowned;
};

// A crown goes to each option that equals the highest count, provided that count is above zero.
// For 0, 2, 0, 2 the highest is 2, so options 2 and 4 are crowned; for 0, 0 nobody is.
TEST_F(VoteResults, CrownsGoToEveryLeaderAndToNobodyWithoutVotes) {
  const CrownCase cases[] = {
      {{3, 3, 1}, {1, 2}},          {{0, 0}, {}},           {{5}, {1}},    {{1, 2, 3, 4}, {4}},
      {{4, 4, 4, 4}, {1, 2, 3, 4}}, {{0, 2, 0, 2}, {2, 4}}, {{7, 0}, {1}},
  };
  for (const CrownCase& c : cases) {
    end(c.counts, 2);
    EXPECT_EQ(crowned(), c.crowned) << ::testing::PrintToString(c.counts);
  }
}

// The vote is already on screen without a count list when the end message brings 5 and 3. Those
// counts are not taken over, so both options stay at zero and there is no leader.
TEST_F(VoteResults, ATagWithoutLiveCountsShowsZeroEverywhere) {
  load();
  host.properties.user = nullptr;
  showWatcher();
  Json tag = voteTag("t1", {0, 0});
  tag.erase("options");
  push("hy_CreateStreamerTag", tag);
  // Counts can only be copied into a list of the same length: there is none.
  Json ended = voteTag("t1", {5, 3});
  ended["isDeleted"] = true;
  push("hy_RemoveStreamerTag", ended);
  EXPECT_EQ(results(2), (std::vector<std::string>{"0%", "0%"}));
  EXPECT_TRUE(crowned().empty());
}

// A count given as text and an entry that is not an object both read as 0, yet keep their place in
// the list. The 3 therefore stays with option 3, which gets the crown.
TEST_F(VoteResults, WrongTypesInCountsReadAsNothing) {
  load();
  showWatcher();
  Json ended = voteTag("t1", {0, 0, 0}, 2);
  ended["options"] = Json::array({{{"count", "12"}}, 7, {{"count", 3}}});
  ended["isDeleted"] = true;
  push("hy_RemoveStreamerTag", ended);
  EXPECT_EQ(results(3), (std::vector<std::string>{"0", "0", "3"}));
  EXPECT_EQ(crowned(), std::vector<int>{3});
}

}  // namespace
}  // namespace tulva::overlay::testing
