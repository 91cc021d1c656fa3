// The streamer's history: finished tags page by page, and their participants.
#include <set>

#include "service_suite.h"

namespace tulva::test {
namespace {

// Publishes tags, has watchers take part, ends the tags and reads them back through the streamer's
// calls: as a list paged by cursor, as a single record, and as the participants of one option.
// Each tag is ended before the next is published, because a room holds one running tag at a time.
// The paging test allows for finished tags it did not make itself, so it compares the newest
// entries and not the whole list.
class History : public ServiceSuite {};

TEST_F(History, PagesThroughFinishedTagsOfOneTypeNewestFirst) {
  std::vector<std::string> ended;
  // history_pages_test.cpp counts on pages of 20, so 23 tags spill onto a second page and the
  // cursor really gets used.
  for (int i = 0; i < 23; ++i) {
    std::string id = publish(resource("like"));
    participate("watcher1", id, {{"count", std::to_string(i + 1)}});
    endTag(id);
    ended.push_back(id);
  }
  std::string running = publish(resource("like"));  // not finished, so not listed

  std::vector<std::string> listed;
  std::string cursor;
  // The bound turns a cursor that never advances into a failed check instead of an endless loop.
  for (int page = 0; page < 10; ++page) {
    Fields form = {{"t", "4"}};
    if (!cursor.empty()) form.push_back({"final_id", cursor});
    Reply reply = streamerCall("streamer/hy_tag/get_list_history", form);
    ASSERT_EQ(reply.status(), 0) << reply.body;
    ASSERT_TRUE(reply.data().is_array());
    if (reply.data().empty()) break;
    for (const auto& tag : reply.data()) {
      EXPECT_EQ(tag["t"], 4);
      EXPECT_TRUE(tag["ads"].contains("title"));
      EXPECT_TRUE(tag["created"].is_number_integer());
      listed.push_back(tag["_id"]);
    }
    // The last id of this page is the next request's final_id. The page is not empty here, since
    // an empty one has already left the loop.
    cursor = listed.back();
  }
  ASSERT_GE(listed.size(), ended.size());
  // The newest 23 come first, in reverse order of ending, each once.
  for (size_t i = 0; i < ended.size(); ++i) EXPECT_EQ(listed[i], ended[ended.size() - 1 - i]);
  // The set drops repeats, so equal sizes mean that no tag came back on two pages.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());
  EXPECT_EQ(std::count(listed.begin(), listed.end(), running), 0);

  // Another type, another streamer and a foreign cursor see none of them.
  Reply votes = streamerCall("streamer/hy_tag/get_list_history", {{"t", "1"}});
  for (const auto& tag : votes.data()) EXPECT_EQ(tag["t"], 1);
  Reply other = streamerCall("streamer/hy_tag/get_list_history", {{"t", "4"}}, "streamer2");
  for (const auto& tag : other.data())
    EXPECT_EQ(std::count(ended.begin(), ended.end(), tag["_id"]), 0);
  // ended[0] belongs to streamer1, so as streamer2's cursor it is refused, not answered with an
  // empty page.
  EXPECT_EQ(streamerCall("streamer/hy_tag/get_list_history", {{"t", "4"}, {"final_id", ended[0]}},
                         "streamer2")
                .status(),
            400);
  EXPECT_EQ(streamerCall("streamer/hy_tag/get_list_history", {{"t", "7"}}).status(), 400);
}

TEST_F(History, TheRecordIsReadByGetWithAQueryAsWell) {
  std::string id = publish(resource("like"));
  participate("watcher1", id, {{"count", "7"}});
  endTag(id);
  std::string target = "/api/streamer/hy_tag/get_specific?streamer_token=" +
                       percentEncode(streamerToken("streamer1")) + "&_id=" + id;
  Reply record = http().get(target, session("streamer1"));
  ASSERT_EQ(record.status(), 0) << record.body;
  // Ending the tag keeps its record readable: the 7 likes stay, and isDeleted marks it as
  // finished.
  EXPECT_EQ(record.data()["count"], 7);
  EXPECT_EQ(record.data()["isDeleted"], true);
  EXPECT_EQ(record.data()["ads"]["title"], "为主播点赞");
}

TEST_F(History, VotersOfAnOptionAreListedOnce) {
  std::string id = publish(resource("vote"));
  participate("watcher1", id, {{"optionIdx", "0"}});
  participate("watcher2", id, {{"optionIdx", "1"}});
  participate("watcher4", id, {{"optionIdx", "1"}});
  endTag(id);
  Reply second =
      streamerCall("streamer/hy_tag/get_specific_participant", {{"_id", id}, {"option_idx", "1"}});
  ASSERT_EQ(second.status(), 0) << second.body;
  EXPECT_EQ(second.data()["t"], 1);
  // watcher1 chose option 0 and must not appear among the two voters of option 1.
  ASSERT_EQ(second.data()["participant"].size(), 2u);
  EXPECT_EQ(second.data()["participant"][0]["nickname"], "阿星");
  EXPECT_EQ(second.data()["participant"][1]["nickname"], "老王");
  // The cursor here is the _id of a participant entry, not of the tag. It names the last of the
  // two, so nothing follows.
  Reply next = streamerCall(
      "streamer/hy_tag/get_specific_participant",
      {{"_id", id}, {"option_idx", "1"}, {"final_id", second.data()["participant"][1]["_id"]}});
  EXPECT_TRUE(next.data()["participant"].empty());
  // Options count from 0 and this vote has three, so 3 is the first index past the end.
  EXPECT_EQ(
      streamerCall("streamer/hy_tag/get_specific_participant", {{"_id", id}, {"option_idx", "3"}})
          .status(),
      400);
}

}  // namespace
}  // namespace tulva::test
