// Fuzz target: the overlay page under everything the network and the person
// can throw at it. One input is one life of the page: it opens in watcher or
// streamer mode, then takes push messages (random text, and damaged copies
// of well-formed create, sync and remove messages of every type), replies to
// whatever it is waiting for, time, taps, typing, window changes, layouts, a
// close and a new show. After every step the page must still keep one
// interaction on screen at most and a scene that serialises; after a close
// it must leave no timer behind and ignore every late reply and timer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/tulva_string.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scene_checks.h"
#include "headless/headless_host.h"
#include "overlay/tulva_active_main.h"
#include "pages/pages.h"

namespace tulva::fuzz {
namespace {

using headless::HeadlessHost;
using overlay::OverlayPage;

const char* const kIds[] = {"tag-a", "tag-b", "tag-c"};

Json persons(int n) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i) {
    list.push_back({{"nickname", "观众" + std::to_string(i)},
                    {"avatar", "https://img.example/a" + std::to_string(i) + ".png"},
                    {"_id", "p" + std::to_string(i)}});
  }
  return list;
}

// A tag of type `t` carrying every member some reader looks at, so that any
// reply or message built from it can drive its widget all the way.
Json fullTag(int t, const std::string& id) {
  Json tag = {{"_id", id}, {"t", t}, {"isDeleted", false}, {"created", 1700000000000}};
  switch (t) {
    case 1:
      tag["ads"] = {{"t", 1},
                    {"title", "今晚吃什么"},
                    {"style", "1"},
                    {"participatePrice", 0},
                    {"payCurrency", "1"},
                    {"optionDisplay", 1},
                    {"voteMultiple", 1},
                    {"options",
                     {{{"title", "火锅"}, {"pic", "https://img.example/1.png"}},
                      {{"title", "烧烤"}, {"pic", "https://img.example/2.png"}},
                      {{"title", "面条"}, {"pic", "https://img.example/3.png"}}}}};
      tag["options"] = {{{"count", 3}}, {{"count", 5}}, {{"count", 0}}};
      tag["isParticipated"] = 1;
      break;
    case 2:
      tag["ads"] = {{"t", 2}, {"title", "抽奖"}, {"count", 100}, {"lotteryMethod", 2}};
      tag["count"] = 4;
      break;
    case 3:
      tag["ads"] = {{"t", 3},
                    {"title", "猜字谜"},
                    {"style", 1},
                    {"participatePrice", 0},
                    {"payCurrency", "1"},
                    {"riddleTips", "一口咬掉牛尾巴"},
                    {"riddleAnswer", "告"}};
      tag["count"] = 7;
      tag["guessCount"] = 2;
      tag["riddleStatus"] = 1;
      tag["guessUserList"] = persons(2);
      tag["rewardUserList"] = persons(1);
      tag["rewardsTitle"] = "小礼物";
      tag["winner"] = persons(1);
      // Only the second id has guessed right, so the others can still guess.
      tag["guessStatus"] = id == kIds[1] ? 2 : 1;
      // The third id stands for a riddle whose guessing has ended, so that
      // the end, the draw and the lucky watchers are reached without a
      // lucky mutation.
      if (id == kIds[2]) tag["riddleStatus"] = 2;
      break;
    default:
      tag["ads"] = {{"t", 4},
                    {"title", "点赞"},
                    {"participatePrice", "0"},
                    {"payCurrency", "1"},
                    {"likeImage", "https://img.example/like.png"},
                    {"likeMultiple", 1}};
      tag["count"] = 12;
      tag["guessStatus"] = 1;
      break;
  }
  return tag;
}

int typeFrom(ByteReader& in) {
  static const int kTypes[] = {1, 3, 4, 1, 3, 4, 2, 0, 5, -1};
  return kTypes[in.pick(sizeof kTypes / sizeof kTypes[0])];
}

Json damaged(Json value, ByteReader& in) {
  const std::size_t n = in.pick(4);
  for (std::size_t i = 0; i < n; ++i) mutate(value, in);
  return value;
}

// A push message. Well-formed in shape, then damaged a little, and handed
// over decoded or as text (with `msg` itself sometimes still encoded).
Json pushMessage(ByteReader& in) {
  static const char* const kTypes[] = {"hy_CreateStreamerTag", "hy_SyncTagData",
                                       "hy_RemoveStreamerTag", "hy_Other"};
  const std::string type = kTypes[in.pick(4)];
  const int t = typeFrom(in);
  Json msg = fullTag(t == 2 || t == 1 || t == 3 ? t : 4, kIds[in.pick(3)]);
  msg["t"] = t;
  if (type == "hy_RemoveStreamerTag") msg["isDeleted"] = true;
  if (type == "hy_SyncTagData") msg["isDeleted"] = in.pick(4) == 0;
  Json message = {{"type", type}, {"msg", damaged(std::move(msg), in)}};
  message = damaged(std::move(message), in);
  switch (in.pick(4)) {
    case 0:
      return message.dump();
    case 1:
      if (message.is_object() && message.contains("msg")) message["msg"] = message["msg"].dump();
      return message;
    default:
      return message;
  }
}

// A reply the service could send to `request`, damaged a little.
Json replyBody(const platform::HttpRequest& request, ByteReader& in) {
  const std::string& url = request.url;
  const int t = typeFrom(in);
  const std::string id = kIds[in.pick(3)];
  Json data;
  if (url.find("get_watcher_info") != std::string::npos) {
    data = {{"streamer_id", "s1"},      {"isFollowed", true}, {"nickname", "观众"},
            {"avatar", "https://a"},    {"platformLevel", 3}, {"roomLevel", 2},
            {"watcherToken", "w-token"}};
  } else if (url.find("hy_streamer_tag/get_list") != std::string::npos) {
    Json cdn = Json::array();
    const std::size_t n = in.pick(3);
    for (std::size_t i = 0; i < n; ++i) cdn.push_back("https://cdn.example/" + std::to_string(i));
    data = {{"cdn", cdn}};
  } else if (request.method == platform::HttpRequest::Method::get) {
    // A tag document: no envelope.
    return damaged(fullTag(t, id), in);
  } else if (url.find("participant") != std::string::npos ||
             url.find("get_interaction_result") != std::string::npos) {
    data = in.flag() ? Json(persons(static_cast<int>(in.pick(5))))
                     : Json{{"guessUserList", persons(static_cast<int>(in.pick(5)))},
                            {"list", persons(2)},
                            {"count", 2}};
  } else {
    data = fullTag(t, id);
  }
  static const int kStatus[] = {0, 0, 0, 1, 500, 501, -1, 7};
  Json reply = {{"status", kStatus[in.pick(8)]}, {"data", data}};
  return damaged(std::move(reply), in);
}

void answerPending(HeadlessHost& host, ByteReader& in) {
  const auto& pending = host.pending();
  if (pending.empty()) {
    in.byte();
    return;
  }
  const auto& request = pending[in.pick(pending.size())];
  // Reply by the full address: the oldest request to it gets the answer.
  const std::string url = request.request.url;
  Json body;
  Json error = nullptr;
  switch (in.pick(6)) {
    case 0:
      body = in.rawText(300);
      break;  // any text at all
    case 1:
      body = nullptr;
      break;  // no reply
    case 2:   // a failed transfer
      body = in.flag() ? replyBody(request.request, in) : Json(nullptr);
      error = in.flag() ? Json::object() : Json{{"status", in.number()}};
      break;
    case 3:
      body = replyBody(request.request, in).dump();
      break;  // as text
    default:
      body = replyBody(request.request, in);
      break;
  }
  if (tracing()) trace("reply " + url + " " + body.dump() + " error " + error.dump());
  host.reply(url, body, error);
}

void advance(HeadlessHost& host, ByteReader& in) {
  static const std::int64_t kSteps[] = {0,    1,    16,   250,   300,   500,  1000,
                                        2000, 2500, 5000, 10000, 30000, 60000};
  const std::int64_t ms = kSteps[in.pick(sizeof kSteps / sizeof kSteps[0])];
  trace("advance " + std::to_string(ms));
  host.advance(ms);
}

void call(Page& page, const std::string& name, const Json& args) {
  if (tracing()) trace(name + " " + args.dump());
  page.callEntry(name, args);
}

double oddSize(ByteReader& in) {
  static const double kSizes[] = {375, 667, 812, 0, -1, 1, 0.5, 10000, 1e9, 320, 1e300};
  return kSizes[in.pick(sizeof kSizes / sizeof kSizes[0])];
}

Json streamerTag(ByteReader& in) {
  // One read per statement: the order of a call's arguments is the
  // compiler's choice, and a saved input must replay alike everywhere.
  const int t = typeFrom(in);
  const char* id = kIds[in.pick(3)];
  Json tag = damaged(fullTag(t, id), in);
  return in.pick(3) == 0 ? Json(tag.dump()) : tag;
}

// The widgets' views on screen. Widgets of one interaction (the riddle
// board, its winners list and the streamer's panels) count as one.
struct Shown {
  bool vote = false;
  bool like = false;
  bool riddle = false;
  int count() const { return int(vote) + int(like) + int(riddle); }
};

Shown shown(OverlayPage& page) {
  ui::Scene& scene = page.context().scene;
  auto visible = [&](ui::View* root) {
    return root != nullptr && scene.isVisible(*root);
  };
  Shown s;
  s.vote = visible(page.activeVote.rootView());
  s.like = visible(page.active_like.rootView());
  const bool client = visible(page.active_riddle_client.rootView());
  const bool list = visible(page.active_riddle_client.userList().rootView()) ||
                    visible(page.active_riddle_anchor.userList().rootView());
  const bool anchor = visible(page.active_riddle_anchor.rootView());
  const bool draw = visible(page.active_riddle_anchor.anchorDraw().rootView());
  s.riddle = client || list || anchor || draw;
  if (tracing() && s.riddle) {
    trace(std::string("riddle views:") + (client ? " board" : "") + (list ? " winners list" : "") +
          (anchor ? " streamer panel" : "") + (draw ? " lottery settings" : ""));
  }
  return s;
}

void checkOneAtATime(OverlayPage& page) {
  const auto& table = page.active_main.currentIDTable();
  if (tracing()) {
    std::string keys;
    for (const auto& [kind, id] : table) keys += " " + kind + "=" + id;
    trace("shown:" + (keys.empty() ? std::string(" nothing") : keys));
  }
  if (table.size() > 1) fail("more than one interaction is registered as shown");
  const Shown s = shown(page);
  if (s.count() <= 1) return;
  // An end message for a vote that is not on screen opens the ended vote
  // by design, without a key and whatever else is shown; it is the one
  // allowed second interaction.
  Shown keyed = s;
  if (table.count("vote") == 0) keyed.vote = false;
  if (keyed.count() > 1) {
    fail(std::string("two interactions are visible at once:") + (s.vote ? " vote" : "") +
         (s.like ? " like" : "") + (s.riddle ? " riddle" : ""));
  }
}

// After the page's close: nothing of it on screen, no timer left, and no
// late reply, timer or animation end brings anything back.
void checkClosed(HeadlessHost& host, OverlayPage& page) {
  ui::Scene& scene = page.context().scene;
  if (host.activeTimers() != 0) {
    fail("onDestroy left " + std::to_string(host.activeTimers()) + " timer(s) behind");
  }
  if (!scene.root().children().empty()) fail("onDestroy left views on the window");
  if (!page.active_main.currentIDTable().empty()) fail("onDestroy left an interaction registered");
  // Late replies and time: all must be no-ops now.
  while (!host.pending().empty()) {
    const std::string url = host.pending().front().request.url;
    host.reply(url, Json{{"status", 0}, {"data", fullTag(1, "tag-a")}});
  }
  host.advance(60000);
  if (!scene.root().children().empty()) fail("a late callback drew on a closed page");
  if (host.activeTimers() != 0) fail("a late callback started a timer on a closed page");
}

void destroy(HeadlessHost& host, OverlayPage& page) {
  call(page, "onDestroy", Json::array());
  checkClosed(host, page);
  // A second close does nothing.
  call(page, "onDestroy", Json::array());
  checkClosed(host, page);
}

void runOnce(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  const std::uint8_t setup = in.byte();
  const bool streamer = (setup & 1) != 0;

  HeadlessHost host;
  host.properties.os = (setup & 2) != 0 ? platform::Os::android : platform::Os::ios;
  host.properties.batchDelete = (setup & 4) == 0;
  if ((setup & 8) != 0) {
    host.properties.portrait = false;
    host.properties.screen = {667, 375};
  }
  if ((setup & 16) != 0) host.properties.platformId.reset();
  if ((setup & 32) != 0) host.properties.user = "{\"uid\":";
  if ((setup & 64) != 0) host.properties.user = nullptr;
  if ((setup & 128) != 0) host.properties.prefixRead = false;
  host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, "streamer-token");

  std::unique_ptr<Page> opened = openPage("overlay", host);
  auto& page = static_cast<OverlayPage&>(*opened);
  ui::Scene& scene = page.context().scene;
  call(page, "show", Json::array({streamer ? streamerTag(in) : Json(nullptr)}));
  checkChangeStream(scene);

  for (int steps = 0; !in.empty() && steps < 200; ++steps) {
    if (tracing()) trace("-- step " + std::to_string(steps));
    switch (in.pick(16)) {
      case 0:
        call(page, "updateActive", Json::array({in.rawText(600)}));
        break;
      case 1:
      case 2:
      case 3:
        call(page, "updateActive", Json::array({pushMessage(in)}));
        break;
      case 4:
        call(page, "updateActive", Json::array({in.value(3)}));
        break;
      case 5:
      case 6:
        answerPending(host, in);
        break;
      case 7:
        advance(host, in);
        break;
      case 8:
      case 9:
        gesture(scene, in);
        break;
      case 10:
        typeInto(scene, in);
        break;
      case 11:
        switch (in.pick(4)) {
          case 0:
            trace("window hidden");
            host.windowHidden();
            break;
          case 1:
            trace("window shown");
            host.windowShown();
            break;
          case 2:
            trace("window laid out");
            host.windowLaidOut();
            break;
          default:
            host.properties.windowHeight = oddSize(in);
            break;
        }
        break;
      case 12: {
        const bool fullScreen = in.flag();
        const bool portrait = in.flag();
        const double width = oddSize(in);
        call(page, "updateLayout", Json::array({fullScreen, portrait, width, oddSize(in)}));
        break;
      }
      case 13:
        destroy(host, page);
        if (in.flag()) {
          call(page, "show", Json::array({in.flag() ? streamerTag(in) : Json(nullptr)}));
        }
        break;
      case 14:
        if (in.flag()) {
          host.presetCache(keys::TULVA_ACTIVE_STREAMER_ID, "s1");
        } else {
          host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, std::nullopt);
        }
        break;
      default:
        // The page lives from show to onDestroy; a host shows it again only
        // after closing it (case 13), so a second show is not a step here.
        call(page, "updateActive", Json::array({pushMessage(in)}));
        break;
    }
    checkOneAtATime(page);
    checkChangeStream(scene, steps % 16 == 15);
  }
  checkChangeStream(scene, true);
  destroy(host, page);
  checkChangeStream(scene, true);
}

}  // namespace
}  // namespace tulva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tulva::fuzz::runOnce(data, size);
  return 0;
}
