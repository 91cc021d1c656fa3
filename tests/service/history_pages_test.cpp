// The history pages against the real service: the headless host carries
// every request the pages send to the service over loopback and hands the
// reply back as text, so the pages read what the service really writes. A
// long history seeded through the admin command is paged to its end.
#include <memory>

#include "console/console_pages.h"
#include "headless/headless_host.h"
#include "headless/scene_query.h"
#include "service_suite.h"
#include "ui/build.h"

namespace tulva::test {
namespace {

using headless::Selector;

constexpr const char* kStreamer = "streamer2";
constexpr double kRowSlot = 41;  // a row of 40 and the gap below it

struct Console {
  explicit Console(PageContext& page) : context{page, pages, nullptr}, pages(context) {}
  console::ConsoleContext context;
  console::ConsolePages pages;
};

// How the rig's host writes a form or query field: text as it is, numbers
// as their text, anything else as JSON.
std::string fieldText(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

Fields fieldsOf(const nlohmann::ordered_json& object) {
  Fields fields;
  for (auto it = object.begin(); it != object.end(); ++it)
    fields.push_back({it.key(), fieldText(it.value())});
  return fields;
}

class HistoryPages : public ServiceSuite {
 protected:
  void SetUp() override {
    ServiceSuite::SetUp();
    root_ = "http://127.0.0.1:" + std::to_string(service().port()) + "/";
    host_.hostSettings.pointAt(root_);
    page_ = std::make_unique<PageContext>(host_);
    console_ = std::make_unique<Console>(*page_);
    console_->context.totalView =
        ui::view(page_->scene.root())
            .at({0, 0, page_->metrics.screenWidth, page_->metrics.screenHeight})
            .passThrough();
    query_ = std::make_unique<headless::SceneQuery>(page_->scene);
    host_.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, streamerToken(kStreamer));
  }

  console::ConsolePages& pages() { return console_->pages; }

  // Seeds finished interactions for the streamer; returns their ids, oldest first.
  std::vector<std::string> seed(int t, int count, int participants) {
    Reply reply = admin("seed_history", {{"uid", kStreamer},
                                         {"t", std::to_string(t)},
                                         {"count", std::to_string(count)},
                                         {"participants", std::to_string(participants)}});
    EXPECT_EQ(reply.status(), 0) << reply.body;
    std::vector<std::string> ids;
    if (reply.status() == 0) {
      for (const auto& tag : reply.data()["tags"]) ids.push_back(tag["_id"]);
    }
    return ids;
  }

  // Carries every waiting request to the service and its reply back, until
  // none waits; returns how many went.
  int pump() {
    int carried = 0;
    while (!host_.pending().empty()) {
      const platform::HttpRequest request = host_.pending().front().request;
      if (request.url.rfind(root_, 0) != 0) {
        ADD_FAILURE() << "a request to another host: " << request.url;
        break;
      }
      std::string target = "/" + request.url.substr(root_.size());
      Reply reply;
      if (request.method == platform::HttpRequest::Method::get) {
        reply = http().get(target + "?" + encodeForm(fieldsOf(request.query)), session(kStreamer));
      } else {
        reply = http().post(target, fieldsOf(request.form), session(kStreamer));
      }
      host_.reply(request.url, json(reply.body));
      ++carried;
    }
    return carried;
  }

  // Scrolls the topmost list to its end and serves what that asks for,
  // until the list stops asking; returns the number of requests.
  int pageToEnd() {
    int requests = pump();
    for (int round = 0; round < 1000; ++round) {
      topList()->scrollToEnd();
      const int carried = pump();
      if (carried == 0) break;
      requests += carried;
    }
    return requests;
  }

  ui::ListView* topList() const {
    ui::ListView* top = nullptr;
    walk(page_->scene.root(), [&](ui::View& v) {
      if (v.kind() == ui::Kind::list && page_->scene.isVisible(v))
        top = static_cast<ui::ListView*>(&v);
    });
    return top;
  }
  // Rows in the first section of the topmost list, from its height (rows,
  // then the footer when the rows overflow the list).
  int keptRows() const {
    const double slots = topList()->contentHeight() / page_->dp(kRowSlot);
    return static_cast<int>(slots + 0.5) - (footer() ? 1 : 0);
  }
  ui::View* footer() const { return topList()->cellFor({1, 0}); }
  std::string footerText() const {
    return footer() != nullptr ? textsUnder(*footer()) : "<no footer>";
  }
  std::string rowText(int section, int row) const {
    ui::ListView* list = topList();
    list->setContentOffset(row * page_->dp(kRowSlot));
    ui::View* cell = list->cellFor({section, row});
    return cell != nullptr ? textsUnder(*cell) : "<off screen>";
  }
  // The topmost view that shows `text`.
  bool tap(const std::string& text) { return query_->tap(Selector::text(text, -1)); }
  // The header's type switch, which names the selected type.
  bool switchType(const std::string& from, const std::string& to) {
    return query_->tap(Selector::text(from)) && tap(to);
  }
  bool shows(const std::string& text) const { return query_->shows(text); }
  void back() { query_->tap(Selector::image("TULVA_ICON_WHITE_LEFT_ARROW", -1)); }

  // Finished tags of type `t` of the streamer, as the service pages them.
  std::vector<std::string> serviceHistory(int t) {
    std::vector<std::string> ids;
    for (std::string cursor;;) {
      Fields form = {{"t", std::to_string(t)}};
      if (!cursor.empty()) form.push_back({"final_id", cursor});
      Reply reply = streamerCall("streamer/hy_tag/get_list_history", form, kStreamer);
      if (reply.status() != 0 || reply.data().empty()) break;
      for (const auto& tag : reply.data()) ids.push_back(tag["_id"]);
      cursor = ids.back();
    }
    return ids;
  }

  headless::HeadlessHost host_;
  std::string root_;
  std::unique_ptr<PageContext> page_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<headless::SceneQuery> query_;

 private:
  template <class F>
  static void walk(ui::View& view, F&& visit) {
    visit(view);
    for (const auto& child : view.children()) walk(*child, visit);
  }
  static std::string textsUnder(ui::View& view) {
    std::string joined;
    walk(view, [&](ui::View& v) {
      if (v.kind() != ui::Kind::label) return;
      const std::string text = static_cast<ui::Label&>(v).text();
      if (text.empty()) return;
      if (!joined.empty()) joined += "|";
      joined += text;
    });
    return joined;
  }
};

TEST_F(HistoryPages, TheHistoryListPagesThroughTheServicesHistoryToItsEnd) {
  const auto seeded = seed(4, 130, 0);
  ASSERT_EQ(seeded.size(), 130u);
  const auto expected = serviceHistory(4);
  ASSERT_GE(expected.size(), 130u);

  pages().history.show();
  pump();
  ASSERT_TRUE(switchType("投票", "点赞"));
  const int requests = pageToEnd();
  EXPECT_EQ(keptRows(), static_cast<int>(expected.size()));
  // One request per page of the service's size, and one that comes back empty.
  EXPECT_EQ(requests, static_cast<int>((expected.size() + 19) / 20) + 1);
  EXPECT_EQ(footerText(), "没有更多内容了");
  EXPECT_EQ(rowText(0, 0).rfind("历史点赞 #130|点赞|", 0), 0u) << rowText(0, 0);

  // The newest row opens its like record with the service's numbers.
  ASSERT_TRUE(tap("历史点赞 #130"));
  EXPECT_EQ(host_.cacheRead(keys::TULVA_HISTORY_SELECTED_ID), expected.front());
  EXPECT_TRUE(shows("点赞记录"));
  EXPECT_TRUE(shows("点赞次数"));
}

TEST_F(HistoryPages, TheVotersOfAnOptionPageToTheEndNumberedInTheServicesOrder) {
  seed(1, 1, 650);  // 217 watchers vote for option B
  pages().history.show();
  pump();
  ASSERT_TRUE(tap("历史投票 #1"));
  EXPECT_TRUE(shows("选项A") && shows("选项B") && shows("选项C"));
  EXPECT_TRUE(shows("217票")) << "option B";
  ASSERT_TRUE(tap("选项B"));
  EXPECT_EQ(host_.cacheRead(keys::TULVA_HISTORY_VOTE_SELECTED_ID), "2");
  EXPECT_TRUE(shows("选项B")) << "the list's header";
  pageToEnd();
  EXPECT_EQ(keptRows(), 217);
  EXPECT_EQ(footerText(), "没有更多内容了");
  // seed_watcher_1, 4, 7, ... voted for B: 观众2, 观众5, ...; numbers run on
  // across the service's pages of 50.
  EXPECT_EQ(rowText(0, 0), "1|观众2");
  EXPECT_EQ(rowText(0, 50), "51|观众152");
  EXPECT_EQ(rowText(0, 216), "217|观众650");
}

TEST_F(HistoryPages, ARiddleListsItsRightGuessersAndThenItsLuckyWatchers) {
  seed(3, 1, 120);  // 120 right guessers, 24 of them lucky
  pages().history.show();
  pump();
  ASSERT_TRUE(switchType("投票", "猜谜"));
  pump();
  ASSERT_TRUE(tap("历史猜谜 #1"));
  EXPECT_TRUE(shows("签名照"));

  ASSERT_TRUE(tap("查看幸运观众"));
  pageToEnd();
  EXPECT_EQ(keptRows(), 24);
  back();
  EXPECT_EQ(host_.cacheRead(keys::TULVA_HISTORY_USER_LIST_DRAW), "false");

  ASSERT_TRUE(tap("查看猜中观众"));
  pageToEnd();
  EXPECT_EQ(keptRows(), 120);
  EXPECT_EQ(footerText(), "没有更多内容了");
  EXPECT_EQ(rowText(0, 119), "120|观众120");
}

TEST_F(HistoryPages, TheLotteryRecordLoadsFromTheLotteryHostAndListsItsWinners) {
  const auto ids = seed(2, 1, 300);  // 150 winners
  ASSERT_EQ(ids.size(), 1u);
  host_.presetCache(keys::TULVA_HISTORY_SELECTED_ID, ids[0]);
  pages().history_draw.show();
  ASSERT_EQ(host_.pending().size(), 1u);
  EXPECT_EQ(host_.pending().front().request.url, root_ + "api/streamer/hy_tag/get_specific");
  pump();
  EXPECT_TRUE(shows("历史抽奖 #1"));
  EXPECT_TRUE(shows("300")) << "participants";
  EXPECT_TRUE(shows("150")) << "winners";
  ASSERT_TRUE(tap("查看中奖名单"));
  EXPECT_TRUE(shows("中奖名单"));
  pageToEnd();
  EXPECT_EQ(keptRows(), 150);
  EXPECT_EQ(footerText(), "没有更多内容了");
}

TEST_F(HistoryPages, TheSeedCommandRefusesWhatItCannotSeed) {
  const std::vector<std::pair<Fields, int>> refused = {
      {{{"uid", kStreamer}, {"t", "5"}}, 400},
      {{{"uid", kStreamer}, {"count", "0"}}, 400},
      {{{"uid", kStreamer}, {"count", "5001"}}, 400},
      {{{"uid", kStreamer}, {"participants", "-1"}}, 400},
      {{{"uid", kStreamer}, {"count", "5000"}, {"participants", "2000"}}, 400},
      {{{"count", "3"}}, 400},
      {{{"uid", "watcher1"}}, 404},  // no room of their own
  };
  const std::size_t before = serviceHistory(2).size();
  for (const auto& [form, status] : refused) {
    EXPECT_EQ(admin("seed_history", form).status(), status) << encodeForm(form);
  }
  EXPECT_EQ(serviceHistory(2).size(), before) << "nothing was written";
}

}  // namespace
}  // namespace tulva::test
