// A watcher follows a vote through the C interface alone: this program
// links only libtulva and its header, plays the device (cache, network,
// timers, window) behind a table of C callbacks, and reads the screen by
// applying the change stream the way a native renderer would.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tulva/tulva.h"

namespace {

using Json = nlohmann::json;

// A renderer's model of the page: nodes by id, built from the change stream.
class Renderer {
 public:
  // The ASSERT macros return only from this function, so a test goes on after a failed apply with
  // whatever the model held before.
  void apply(const char* changes) {
    ASSERT_NE(changes, nullptr);
    const Json ops = Json::parse(changes);
    ASSERT_TRUE(ops.is_array());
    for (const Json& op : ops) {
      const std::string kind = op["op"];
      const tulva_id id = op["id"];
      if (kind == "create") {
        // The operation is in "op" and the node's type in "kind". A create for an id already
        // present replaces that node whole, old props included.
        nodes_[id] = {op["parent"].get<tulva_id>(), op["kind"], op["props"]};
      } else if (kind == "update") {
        if (id == 0) continue;  // the window itself: nothing to draw
        // An id not seen before gets an empty node here, with parent 0 and no kind. Its null props
        // turn into an object at the first assignment below.
        Json& props = nodes_[id].props;
        // An update merges by key: {"hidden": true} leaves "spans" as it was. Each value is
        // replaced whole, so a new "children" array is the complete list, not an addition.
        for (const auto& [key, value] : op["props"].items()) props[key] = value;
      } else if (kind == "remove") {
        removeTree(id);
      }
    }
  }

  // The visible labels' texts, in tree order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    walk(0, [&](tulva_id, const Node& n) {
      if (n.kind != "label") return;
      std::string text;
      // A label's text may be split over several spans, so they are joined before any comparison.
      // The node is const here and operator[] cannot insert a missing key, so a visible label must
      // carry "spans".
      for (const Json& span : n.props["spans"]) text += span["text"].get<std::string>();
      if (!text.empty()) out.push_back(text);
    });
    return out;
  }
  // Matches a label's whole text, not a part of it: with one label reading "13", shows("3") is
  // false. The tests on vote counts depend on this.
  bool shows(const std::string& text) const {
    const auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  // The id of the visible label reading `text`, 0 when none.
  tulva_id label(const std::string& text) const {
    tulva_id found = 0;
    walk(0, [&](tulva_id id, const Node& n) {
      // walk has no way to stop early, so the found check keeps the first match in drawing order
      // and ignores later ones.
      if (found != 0 || n.kind != "label") return;
      std::string t;
      for (const Json& span : n.props["spans"]) t += span["text"].get<std::string>();
      if (t == text) found = id;
    });
    return found;
  }
  std::size_t size() const { return nodes_.size(); }
  // The first visible node of `kind` ("textField", "list", ...), 0 when none.
  tulva_id firstOf(const std::string& kind) const {
    tulva_id found = 0;
    walk(0, [&](tulva_id id, const Node& n) {
      if (found == 0 && n.kind == kind) found = id;
    });
    return found;
  }
  // Returns a copy, null for an unknown id. Indexing that null copy by a key gives null again, so
  // a test comparing a prop fails its expectation instead of throwing.
  Json props(tulva_id id) const {
    return nodes_.count(id) != 0 ? nodes_.at(id).props : Json(nullptr);
  }

 private:
  // The parent is read only to find the top-level nodes. Below them, order and membership come
  // from the "children" prop.
  struct Node {
    tulva_id parent = 0;
    std::string kind;
    Json props;
  };
  void removeTree(tulva_id id) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    // The child ids are copied out first, because erasing the node destroys the props that hold
    // them. Erasing before descending also ends the recursion if an id turns up twice, since the
    // second visit finds nothing.
    const Json children = it->second.props.value("children", Json::array());
    nodes_.erase(it);
    for (const Json& child : children) removeTree(child.get<tulva_id>());
  }
  // Visits shown nodes (not hidden, not transparent) depth first, children
  // in their drawing order.
  void walk(tulva_id id, const std::function<void(tulva_id, const Node&)>& visit) const {
    std::vector<tulva_id> children;
    if (id == 0) {
      // The window has no "children" list here, so its nodes are those with parent 0, in id order
      // because the map is sorted. Skipping id 0 matters: an entry for it would have parent 0 and
      // walk into itself without end.
      for (const auto& [childId, node] : nodes_) {
        if (childId != 0 && node.parent == 0) children.push_back(childId);
      }
    } else {
      const Node& node = nodes_.at(id);
      // Absent props mean shown: hidden defaults to false and alpha to 1.0. Returning before the
      // visit hides the whole subtree, so a label inside a hidden view does not count as visible.
      if (node.props.value("hidden", false) || node.props.value("alpha", 1.0) <= 0) return;
      visit(id, node);
      for (const Json& child : node.props.value("children", Json::array()))
        children.push_back(child);
    }
    for (tulva_id child : children) {
      // A children list may name an id that has no node in the model. It is skipped, since at()
      // would throw on it.
      if (nodes_.count(child) != 0) walk(child, visit);
    }
  }
  std::map<tulva_id, Node> nodes_;
};

// The device behind the callback table.
struct Device {
  std::map<std::string, std::string> cache;
  struct Request {
    tulva_id id;
    Json request;
  };
  std::vector<Request> sent;
  std::map<tulva_id, std::pair<std::int64_t, std::int64_t>> timers;  // id -> (due, period or 0)
  // Wall-clock time in milliseconds that moves only through CapiVote::advance, so timer tests do
  // not depend on real time.
  std::int64_t now = 1700000000000;
  // A pointer returned from it holds until the next cache_read or cache_read_prefix, which
  // overwrites the contents.
  std::string buffer;  // one reused buffer for returned strings

  static Device& of(void* user) { return *static_cast<Device*>(user); }

  // Builds a table whose callbacks reach this object through `user`. The Device must therefore
  // keep its address and outlive any page created with the table.
  tulva_host table() {
    tulva_host h{};
    // The size tells the library how far the table reaches. Members not assigned below stay null
    // from the initializer, which marks them as absent.
    h.struct_size = sizeof h;
    h.user = this;
    // The callbacks are lambdas without captures, as only those convert to C function pointers.
    // Any state has to come through the user argument.
    h.os = [](void*) {
      return TULVA_OS_ANDROID;
    };
    h.environment_level = [](void*) {
      return 0;
    };
    h.platform_id = [](void*) -> const char* {
      return "100";
    };
    h.room_id = [](void*) -> const char* {
      return "200";
    };
    h.logged_in_user = [](void*) -> const char* {
      return R"({"uid":"u1"})";
    };
    h.is_portrait = [](void*) {
      return 1;
    };
    h.screen_size = [](void*, double* w, double* height) {
      *w = 375;
      *height = 667;
    };
    h.now_ms = [](void* u) {
      return of(u).now;
    };
    h.start_timer = [](void* u, tulva_id id, std::int64_t delay, int repeating) {
      // The due time is absolute: a repeating delay of 10000 is stored as (now + 10000, 10000), a
      // single shot as (now + delay, 0). Starting an id again replaces its earlier timer.
      of(u).timers[id] = {of(u).now + delay, repeating != 0 ? delay : 0};
    };
    h.cancel_timer = [](void* u, tulva_id id) {
      of(u).timers.erase(id);
    };
    h.send = [](void* u, tulva_id id, const char* request) {
      // The request is parsed at once, so nothing here depends on how long the caller keeps the
      // string.
      of(u).sent.push_back({id, Json::parse(request)});
    };
    h.cache_save = [](void* u, const char* key, const char* value) {
      of(u).cache[key] = value;
    };
    h.cache_read = [](void* u, const char* key) -> const char* {
      auto it = of(u).cache.find(key);
      // Null reports a missing key, which differs from a key saved with an empty value.
      if (it == of(u).cache.end()) return nullptr;
      of(u).buffer = it->second;
      return of(u).buffer.c_str();
    };
    h.cache_read_prefix = [](void* u, const char* prefix) -> const char* {
      Json found = Json::object();
      for (const auto& [k, v] : of(u).cache) {
        // rfind with position 0 can match only at the start, which makes this a prefix test. An
        // empty prefix selects the whole cache.
        if (k.rfind(prefix, 0) == 0) found[k] = v;
      }
      // The answer is one JSON object of key to value, "{}" when nothing matches.
      of(u).buffer = found.dump();
      return of(u).buffer.c_str();
    };
    h.cache_delete = [](void* u, const char* keys) {
      for (const Json& k : Json::parse(keys)) of(u).cache.erase(k.get<std::string>());
    };
    h.window_height = [](void*) {
      return 667.0;
    };
    return h;
  }

  // The oldest request to an address ending with `suffix` still waiting.
  std::optional<Request> take(const std::string& suffix) {
    for (auto it = sent.begin(); it != sent.end(); ++it) {
      const std::string url = it->request["url"];
      // Requests with id 0 are passed over, as they wait for no reply. The length check must come
      // before compare: for a url shorter than the suffix the unsigned subtraction would wrap to a
      // huge position.
      if (it->id != 0 && url.size() >= suffix.size() &&
          url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0) {
        // Copied before the erase, which invalidates the iterator and the element it points to.
        Request r = *it;
        sent.erase(it);
        return r;
      }
    }
    return std::nullopt;
  }
  // Counts without removing, and unlike take it includes requests with id 0. A request already
  // taken or answered no longer counts, so the result is what is still waiting.
  std::size_t count(const std::string& suffix) const {
    return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [&](const Request& r) {
      const std::string url = r.request["url"];
      return url.ends_with(suffix);
    }));
  }
};

// Holds one overlay page, its device and the model of its screen. Tests drive the page through the
// helpers below, which also bring the model up to date after each step.
class CapiVote : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table itself ends with SetUp, while the Device behind its user pointer lives as long as
    // the fixture.
    const tulva_host table = device.table();
    ASSERT_EQ(tulva_page_create("overlay", &table, R"({"root":"http://svc.example/"})", &page),
              TULVA_OK)
        << tulva_last_error();
  }
  // Runs before the fixture's members are destroyed, so the device is still there for any callback
  // made while the page goes away.
  void TearDown() override { tulva_page_destroy(page); }

  // Plays the service for one step: takes the oldest waiting request for the suffix, completes it
  // by its id and draws the result. It succeeds only if the page has already sent that request, so
  // a chain of answers also checks the order of the requests.
  void answer(const std::string& suffix, const Json& body) {
    auto request = device.take(suffix);
    ASSERT_TRUE(request) << "no request to " << suffix;
    ASSERT_EQ(tulva_page_http_complete(page, request->id, body.dump().c_str(), nullptr), TULVA_OK);
    render();
  }
  // The model keeps its state between calls, so each batch taken has to be applied; one dropped
  // would leave it out of step with the page.
  void render() { screen.apply(tulva_page_take_changes(page)); }
  void call(const char* name, const Json& args) {
    ASSERT_EQ(tulva_page_call(page, name, args.dump().c_str()), TULVA_OK) << tulva_last_error();
    render();
  }
  // Fires every timer due up to `ms` from now, in time order.
  void advance(std::int64_t ms) {
    // Fixed before the loop, because `now` moves with each timer fired.
    const std::int64_t target = device.now + ms;
    while (true) {
      // Searched afresh each round: firing a timer may start or cancel others, which changes the
      // map and can invalidate an iterator kept across the call.
      auto next = std::min_element(
          device.timers.begin(), device.timers.end(),
          [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
      // A timer due exactly at the target still fires, so advance(9999) followed by advance(1)
      // reaches one set for 10000.
      if (next == device.timers.end() || next->second.first > target) break;
      const tulva_id id = next->first;
      // The clock moves to the due time before the call, so a timer started by the callback is
      // measured from that moment and not from the target.
      device.now = next->second.first;
      if (next->second.second > 0) {
        // The next due time is set, or the single shot erased, before the page hears of it. Done
        // afterwards, it would undo a cancel or restart of the same id made during the call. A
        // period of 1000 under advance(3000) fires three times.
        next->second.first += next->second.second;
      } else {
        device.timers.erase(next);
      }
      ASSERT_EQ(tulva_page_timer_fire(page, id), TULVA_OK);
    }
    device.now = target;
    render();
  }

  Device device;
  tulva_page* page = nullptr;
  Renderer screen;
};

// Titles and pictures sit in ads.options, counts in the outer options, paired by position: {3, 1}
// gives 火锅 3 and 烧烤 1.
Json voteTag(bool ended, std::vector<int> counts) {
  Json options = Json::array();
  for (int c : counts) options.push_back({{"count", c}});
  return {{"_id", "t1"},
          {"t", 1},
          {"ads",
           {{"t", 1},
            {"title", "今晚吃什么"},
            {"participatePrice", 0},
            {"optionDisplay", 2},
            {"options",
             {{{"title", "火锅"}, {"pic", "http://cdn/1.png"}},
              {{"title", "烧烤"}, {"pic", "http://cdn/2.png"}}}}}},
          {"options", options},
          {"isDeleted", ended}};
}

TEST_F(CapiVote, AWatcherVotesAndSeesTheEnd) {
  call("show", Json::array());
  EXPECT_EQ(device.cache.count("TULVA_ACTIVE_STREAMER_ID"), 0u);
  auto info = device.take("v2/get_watcher_info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->request["method"], "POST");
  EXPECT_EQ(info->request["url"], "http://svc.example/api/v2/get_watcher_info");
  // Json sorts its keys, so this fixes the names and values but not the order they were sent in.
  // The three values come from the device's platform_id, room_id and logged_in_user callbacks.
  EXPECT_EQ(info->request["form"].dump(), R"({"platformId":"100","roomId":"200","uid":"u1"})");
  ASSERT_EQ(tulva_page_http_complete(
                page, info->id, R"({"status":0,"data":{"streamer_id":"s1","watcherToken":"wt"}})",
                nullptr),
            TULVA_OK);
  EXPECT_EQ(device.cache["TULVA_ACTIVE_USER_WATCHER_TOKEN"], "wt");

  // Each reply leads to the next request: the list names an address under "cdn", the page fetches
  // the vote from there, then asks get_specific about this watcher.
  answer("v2/hy_streamer_tag/get_list",
         {{"status", 0}, {"data", {{"cdn", {"http://cdn.example/t1.json"}}}}});
  answer("t1.json", voteTag(false, {3, 1}));
  EXPECT_TRUE(screen.shows("今晚吃什么"));
  EXPECT_EQ(device.count("track/v4/va.gif"), 1u) << "the beacon went out, fire and forget";

  answer("v2/hy_streamer_tag/get_specific", {{"status", 0}, {"data", {{"isParticipated", 1}}}});
  // With isParticipated 1 the vote is still open to this watcher, and the price of 0 goes with the
  // free label.
  EXPECT_TRUE(screen.shows("免费投票"));
  EXPECT_FALSE(screen.shows("3")) << "counts stay hidden before the vote";

  const tulva_id option = screen.label("烧烤");
  ASSERT_NE(option, 0u);
  // A C caller can pass any int as a gesture; one that names none taps nothing.
  for (int unknown : {2, -1}) {
    EXPECT_EQ(tulva_page_gesture(page, option, unknown), TULVA_ERROR_ARGUMENT) << unknown;
    EXPECT_EQ(tulva_page_gesture_at(page, 1, 1, unknown), TULVA_ERROR_ARGUMENT) << unknown;
  }
  render();
  // Checked before the real tap, so the request taken below can only come from that tap.
  EXPECT_EQ(device.count("v2/hy_streamer_tag/post_participate"), 0u);
  ASSERT_EQ(tulva_page_gesture(page, option, TULVA_GESTURE_TAP), TULVA_OK);
  render();
  auto vote = device.take("v2/hy_streamer_tag/post_participate");
  ASSERT_TRUE(vote);
  // The index counts from 0, and 烧烤 is the second option. The tap was given the label's id, yet it
  // reached the option around it.
  EXPECT_EQ(vote->request["form"]["optionIdx"], 1);
  ASSERT_EQ(
      tulva_page_http_complete(
          page, vote->id, R"({"status":0,"data":{"options":[{"count":3},{"count":2}]}})", nullptr),
      TULVA_OK);
  render();
  EXPECT_TRUE(screen.shows("已投票,感谢你宝贵的一票"));
  // 烧烤 went from 1 to 2 by the counts in the reply, and voting is what made the counts visible.
  EXPECT_TRUE(screen.shows("2"));
  EXPECT_EQ(device.cache.count("huyu_vote_t1_u1"), 1u);

  // The message is passed here as a dumped string and in the next call as an object; the page
  // accepts both.
  call("updateActive",
       Json::array({Json{{"type", "hy_SyncTagData"}, {"msg", voteTag(false, {4, 2})}}.dump()}));
  EXPECT_TRUE(screen.shows("4"));

  call("updateActive",
       Json::array({Json{{"type", "hy_RemoveStreamerTag"}, {"msg", voteTag(true, {5, 2})}}}));
  // An ended vote stays on screen with its final counts; it is onDestroy further down that clears
  // the page.
  EXPECT_TRUE(screen.shows("已结束"));
  EXPECT_TRUE(screen.shows("5"));

  call("onDestroy", Json::array());
  EXPECT_TRUE(screen.texts().empty());
}

TEST_F(CapiVote, APushLinkBackMakesTheOverlayLookAtTheRoomAgain) {
  call("show", Json::array());
  auto info = device.take("v2/get_watcher_info");
  ASSERT_TRUE(info);
  // This reply carries no watcherToken, and the list and the vote still load without one.
  ASSERT_EQ(tulva_page_http_complete(page, info->id, R"({"status":0,"data":{"streamer_id":"s1"}})",
                                     nullptr),
            TULVA_OK);
  answer("v2/hy_streamer_tag/get_list",
         {{"status", 0}, {"data", {{"cdn", {"http://cdn.example/t1.json"}}}}});
  answer("t1.json", voteTag(false, {3, 1}));
  ASSERT_TRUE(screen.shows("今晚吃什么"));

  // The vote ended while the host's MQTT link was down: the page asks the
  // service how, and shows it as the end message would have.
  ASSERT_EQ(tulva_page_push_link_restored(page), TULVA_OK);
  // An empty "cdn" list says no vote is running in the room. The page still shows one, so it asks
  // get_specific what became of it.
  answer("v2/hy_streamer_tag/get_list", {{"status", 0}, {"data", {{"cdn", Json::array()}}}});
  answer("v2/hy_streamer_tag/get_specific", {{"status", 0}, {"data", voteTag(true, {3, 5})}});
  EXPECT_TRUE(screen.shows("今晚吃什么"));
  EXPECT_TRUE(screen.shows("已结束"));
  EXPECT_EQ(tulva_page_push_link_restored(nullptr), TULVA_ERROR_ARGUMENT);
}

TEST_F(CapiVote, TheStreamerRefreshesOnTheHostsTimers) {
  // Must be in the cache before show: with this token the same page opens on the streamer's side,
  // offering to end the vote.
  device.cache["TULVA_CONFIG_STREAMER_TOKEN"] = "st";
  call("show", Json::array({voteTag(false, {1, 1}).dump()}));
  EXPECT_TRUE(screen.shows("结束投票"));
  // One millisecond short of the refresh period of 10000, so this and the next step pin the
  // boundary from both sides.
  advance(9999);
  EXPECT_EQ(device.count("streamer/hy_tag/get_specific"), 0u);
  advance(1);
  // The reply holds only counts. The refresh needs no more, since show already supplied the rest
  // of the vote.
  answer("streamer/hy_tag/get_specific",
         {{"status", 0}, {"data", {{"options", {{{"count", 7}}, {{"count", 1}}}}}}});
  EXPECT_TRUE(screen.shows("7"));

  // Destroying the page with a refresh in flight and its timer running: the
  // host stops delivering, and what the page left behind is released.
  advance(10000);
  // The first refresh was taken by answer above, so this is the second one, left unanswered when
  // TearDown destroys the page.
  ASSERT_EQ(device.count("streamer/hy_tag/get_specific"), 1u);
}

// A device without a cache that reads back: the page keeps its own for its
// lifetime, so a watcher still joins the vote that is already running.
TEST_F(CapiVote, AWatcherJoinsARunningVoteOnAHostWithoutACache) {
  // The page from SetUp goes first, because the create below overwrites the pointer. TearDown then
  // destroys the replacement.
  ASSERT_EQ(tulva_page_destroy(page), TULVA_OK);
  tulva_host table = device.table();
  // cache_save stays set, which leaves a host that can store but not read back. The final check
  // expects the page not to write to it either.
  table.cache_read = nullptr;
  table.cache_read_prefix = nullptr;
  table.cache_delete = nullptr;
  ASSERT_EQ(tulva_page_create("overlay", &table, R"({"root":"http://svc.example/"})", &page),
            TULVA_OK);
  call("show", Json::array());
  answer("v2/get_watcher_info",
         {{"status", 0}, {"data", {{"streamer_id", "s1"}, {"watcherToken", "wt"}}}});
  answer("v2/hy_streamer_tag/get_list",
         {{"status", 0}, {"data", {{"cdn", {"http://cdn.example/t1.json"}}}}});
  answer("t1.json", voteTag(false, {3, 1}));
  auto specific = device.take("v2/hy_streamer_tag/get_specific");
  ASSERT_TRUE(specific) << "the page read back the watcher's token it saved";
  // The default turns a missing key into a failed comparison instead of an exception.
  EXPECT_EQ(specific->request["form"].value("watcher_token", ""), "wt");
  ASSERT_EQ(tulva_page_http_complete(page, specific->id,
                                     R"({"status":0,"data":{"isParticipated":1}})", nullptr),
            TULVA_OK);
  render();
  EXPECT_TRUE(screen.shows("今晚吃什么"));
  EXPECT_TRUE(screen.shows("免费投票"));
  EXPECT_TRUE(device.cache.empty()) << "the host's half a cache is not used";
}

TEST_F(CapiVote, BadCallsAreRefusedWithAReason) {
  EXPECT_EQ(tulva_page_call(page, "noSuchEntry", "[]"), TULVA_ERROR_NOT_FOUND);
  EXPECT_NE(std::string(tulva_last_error()), "");
  // Text that is not JSON and JSON that is not an array are refused with the same status.
  EXPECT_EQ(tulva_page_call(page, "show", "{not json"), TULVA_ERROR_ARGUMENT);
  EXPECT_EQ(tulva_page_call(page, "show", R"({"an":"object"})"), TULVA_ERROR_ARGUMENT);
  EXPECT_EQ(tulva_page_http_complete(page, 4242, "{}", nullptr), TULVA_ERROR_NOT_FOUND);
  EXPECT_EQ(tulva_page_timer_fire(page, 4242), TULVA_ERROR_NOT_FOUND);
  EXPECT_EQ(tulva_page_gesture(page, 4242, TULVA_GESTURE_TAP), TULVA_ERROR_NOT_FOUND);
  EXPECT_EQ(tulva_page_edit_text(page, 4242, TULVA_EDIT_CHANGE, "x"), TULVA_ERROR_NOT_FOUND);
  // The same unknown node as above, but here the edit kind is invalid too, and that is reported
  // ahead of the missing node.
  EXPECT_EQ(tulva_page_edit_text(page, 4242, 3, "x"), TULVA_ERROR_ARGUMENT);
  EXPECT_EQ(tulva_page_window(page, 3), TULVA_ERROR_ARGUMENT);
  EXPECT_EQ(tulva_page_scroll(page, 4242, 10), TULVA_ERROR_NOT_FOUND);
  // No picker is open, so there is nothing to deliver a result to.
  EXPECT_EQ(tulva_page_picker_result(page, nullptr), TULVA_ERROR_NOT_FOUND);
  // Null arguments stand for an empty list. The check below shows that a successful call clears
  // the error left by the failures before it.
  EXPECT_EQ(tulva_page_call(page, "onDestroy", nullptr), TULVA_OK);
  EXPECT_STREQ(tulva_last_error(), "");
  EXPECT_EQ(tulva_page_call(nullptr, "show", "[]"), TULVA_ERROR_ARGUMENT);
  EXPECT_EQ(tulva_page_take_changes(nullptr), nullptr);
}

TEST_F(CapiVote, AnEmptyHostTableIsEnough) {
  tulva_host empty{};
  empty.struct_size = sizeof empty;
  tulva_page* bare = nullptr;
  ASSERT_EQ(tulva_page_create("overlay", &empty, nullptr, &bare), TULVA_OK);
  EXPECT_EQ(tulva_page_call(bare, "show", "[]"), TULVA_OK);
  const std::string vote = voteTag(false, {0, 0}).dump();
  const Json create = {{"type", "hy_CreateStreamerTag"}, {"msg", Json::parse(vote)}};
  EXPECT_EQ(tulva_page_call(bare, "updateActive", Json::array({create}).dump().c_str()), TULVA_OK);
  // This variant hands the string to the caller, who releases it with tulva_free. The plain
  // tulva_page_take_changes used by render gives back a pointer that is not freed.
  char* changes = tulva_page_take_changes_copy(bare);
  ASSERT_NE(changes, nullptr);
  EXPECT_NE(std::string(changes).find("今晚吃什么"), std::string::npos);
  tulva_free(changes);
  EXPECT_EQ(tulva_page_window(bare, TULVA_WINDOW_HIDDEN), TULVA_OK);
  EXPECT_EQ(tulva_page_window(bare, TULVA_WINDOW_SHOWN), TULVA_OK);
  // This page is local to the test, and TearDown only knows the fixture's own.
  tulva_page_destroy(bare);
}

TEST_F(CapiVote, KeyboardInputReachesATextFieldByItsNodeId) {
  // The riddle widget asks for an answer in a text field.
  const Json riddle = {{"_id", "r1"},
                       {"t", 3},
                       {"ads", {{"t", 3}, {"title", "猜一个字"}, {"riddleTips", "一口咬掉牛尾巴"}}},
                       {"count", 0},
                       {"guessCount", 0}};
  // The push alone puts the widget on screen; show was not called first.
  call("updateActive", Json::array({Json{{"type", "hy_CreateStreamerTag"}, {"msg", riddle}}}));
  const tulva_id field = screen.firstOf("textField");
  ASSERT_NE(field, 0u);
  ASSERT_EQ(tulva_page_edit_text(page, field, TULVA_EDIT_BEGIN, nullptr), TULVA_OK);
  ASSERT_EQ(tulva_page_edit_text(page, field, TULVA_EDIT_CHANGE, "告"), TULVA_OK);
  render();
  // The typed text comes back through the change stream as the field's own prop, so a renderer
  // draws what the page accepted.
  EXPECT_EQ(screen.props(field)["text"], "告");
  EXPECT_EQ(tulva_page_edit_text(page, field, TULVA_EDIT_END, nullptr), TULVA_OK);

  // While the guess is in flight its button is disabled: a second tap is
  // refused, and the host hears so.
  const tulva_id guess = screen.label("我猜");
  ASSERT_NE(guess, 0u);
  // No answer follows, which keeps the guess in flight for the second tap.
  ASSERT_EQ(tulva_page_gesture(page, guess, TULVA_GESTURE_TAP), TULVA_OK);
  EXPECT_EQ(tulva_page_gesture(page, guess, TULVA_GESTURE_TAP), TULVA_ERROR_REFUSED)
      << tulva_last_error();
  EXPECT_EQ(tulva_page_edit_text(page, field, TULVA_EDIT_CHANGE, "口"), TULVA_OK)
      << "the field itself still takes text";

  const tulva_id plainView = screen.firstOf("view");
  ASSERT_NE(plainView, 0u);
  // The node exists but is of another kind, and the status is the same as for an unknown id. The
  // refused tap above differs, as its button was found but disabled.
  EXPECT_EQ(tulva_page_edit_text(page, plainView, TULVA_EDIT_CHANGE, "x"), TULVA_ERROR_NOT_FOUND)
      << "only a text field takes text";
}

}  // namespace
