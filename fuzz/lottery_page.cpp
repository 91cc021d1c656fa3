// Fuzz target: the standalone lottery page. One input is one life of the
// page: descriptions from the host (damaged copies of well-formed ones, any
// JSON, any text), the page's own fetch answered with anything, the
// countdown's ticks, taps on whatever shows, layouts of odd sizes, and the
// host closing the page. After every step the page shows at most one of its
// three faces (the minimised button, the drawing card, the winner card),
// runs at most its one countdown, and keeps a scene that serialises; once
// the host removes it, nothing of it is left on the window or the clock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/device_setup.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scene_checks.h"
#include "headless/headless_host.h"
#include "headless/scene_query.h"
#include "pages/pages.h"

namespace tulva::fuzz {
namespace {

using headless::HeadlessHost;
using headless::SceneQuery;
using headless::Selector;

Json description(ByteReader& in) {
  static const double kMillis[] = {65000, 0, 999, 1000, 1500, -5000, 300000, 3.6e6, 1e12, 1e300};
  Json winners = Json::array();
  const std::size_t n = in.pick(6);
  for (std::size_t i = 0; i < n; ++i) {
    winners.push_back({{"image", "https://img.example/w" + std::to_string(i) + ".png"},
                       {"name", "幸运儿" + std::to_string(i)}});
  }
  Json d = {{"title", "新年抽奖"},
            {"isAnchor", in.flag()},
            {"lotteryMethod", in.pick(3) == 0 ? 1 : 2},
            {"lotteryAfterMillisecond", kMillis[in.pick(sizeof kMillis / sizeof kMillis[0])]},
            {"participatePrice", 10},
            {"payCurrency", 25},
            {"isLogin", true},
            {"userLevel", 5},
            {"participateCondition", {{"mark", 1}, {"level", 3}}},
            {"medalLevel", "4"},
            {"medalNeedLevel", 2},
            {"attention", true},
            {"currentMoney", 100},
            {"winners", winners}};
  const std::size_t damage = in.pick(5);
  for (std::size_t i = 0; i < damage; ++i) mutate(d, in);
  return d;
}

// What the host hands to `show`: mostly a description, decoded or as text;
// sometimes nothing (the page fetches its own) or anything at all.
Json showArgument(ByteReader& in) {
  switch (in.pick(6)) {
    case 0:
      return nullptr;
    case 1:
      return description(in).dump();
    case 2:
      return in.value(3);
    case 3:
      return in.rawText(300);
    default:
      return description(in);
  }
}

void answerPending(HeadlessHost& host, ByteReader& in) {
  if (host.pending().empty()) {
    in.byte();
    return;
  }
  const std::string url = host.pending()[in.pick(host.pending().size())].request.url;
  static const int kStatus[] = {0, 0, 0, 1, -1, 500};
  Json body;
  Json error = nullptr;
  switch (in.pick(6)) {
    case 0:
      body = in.rawText(400);
      break;
    case 1:
      body = nullptr;
      break;
    case 2:
      error = in.flag() ? Json::object() : Json{{"status", in.number()}};
      break;
    case 3: {
      Json reply = {{"status", kStatus[in.pick(6)]}, {"data", description(in)}};
      mutate(reply, in);
      body = reply.dump();
      break;
    }
    default: {
      Json reply = {{"status", kStatus[in.pick(6)]}, {"data", description(in)}};
      if (in.flag()) mutate(reply, in);
      body = reply;
      break;
    }
  }
  host.reply(url, body, error);
}

void checkFaces(HeadlessHost& host, ui::Scene& scene) {
  SceneQuery query(scene);
  const std::size_t faces = query.findAll(Selector::image("TULVA_DRAW_HOT_POINT_ICON")).size() +
                            query.findAll(Selector::image("TULVA_DRAW_BACKGROUND")).size() +
                            query.findAll(Selector::image("TULVA_DRAW_WINNERS_LIST")).size();
  if (faces > 1) fail("the lottery page shows " + std::to_string(faces) + " faces at once");
  if (host.activeTimers() > 1) fail("more than one countdown runs");
}

double oddSize(ByteReader& in) {
  static const double kSizes[] = {375, 667, 812, 0, -1, 1, 0.5, 10000, 1e9, 320, 1e300};
  return kSizes[in.pick(sizeof kSizes / sizeof kSizes[0])];
}

void runOnce(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  const std::uint8_t setup = in.byte();
  HeadlessHost host;
  setUpDevice(host, setup);

  std::unique_ptr<Page> page = openPage("lottery", host);
  page->callEntry("show", Json::array({showArgument(in)}));
  checkChangeStream(page->context().scene);

  for (int steps = 0; !in.empty() && steps < 200; ++steps) {
    ui::Scene& scene = page->context().scene;
    switch (in.pick(8)) {
      case 0:
        page->callEntry("show", Json::array({showArgument(in)}));
        break;
      case 1:
      case 2:
        answerPending(host, in);
        break;
      case 3: {
        static const std::int64_t kSteps[] = {0, 999, 1000, 1001, 5000, 60000, 66000, 3600000};
        host.advance(kSteps[in.pick(sizeof kSteps / sizeof kSteps[0])]);
        break;
      }
      case 4:
      case 5:
        gesture(scene, in);
        break;
      case 6: {
        // The host's layout arguments, of the right kind or not.
        Json args = Json::array();
        const std::size_t n = in.pick(5);
        for (std::size_t i = 0; i < n; ++i) {
          args.push_back(in.pick(3) == 0 ? in.value(1)
                                         : (i < 2 ? Json(in.flag()) : Json(oddSize(in))));
        }
        page->callEntry("updateLayout", args);
        break;
      }
      default:
        // The host removes the page and loads it again.
        page.reset();
        if (host.activeTimers() != 0) fail("the removed lottery page left a timer behind");
        while (!host.pending().empty()) host.reply(host.pending().front().request.url, "{}");
        page = openPage("lottery", host);
        page->callEntry("show", Json::array({showArgument(in)}));
        break;
    }
    checkFaces(host, page->context().scene);
    checkChangeStream(page->context().scene, steps % 16 == 15);
  }
  checkChangeStream(page->context().scene, true);
  page.reset();
  if (host.activeTimers() != 0) fail("the removed lottery page left a timer behind");
  // Late answers to the removed page's fetch find nobody.
  while (!host.pending().empty()) {
    host.reply(host.pending().front().request.url,
               Json{{"status", 0}, {"data", {{"title", "迟到"}, {"lotteryMethod", 2}}}});
  }
  if (host.activeTimers() != 0) fail("a late reply started a countdown on a removed page");
}

}  // namespace
}  // namespace tulva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tulva::fuzz::runOnce(data, size);
  return 0;
}
