// Fuzz target: every page the library registers ("overlay", "console",
// "lottery"), opened by name and driven the way a host and a watcher drive
// it: entry calls with arguments of any kind, replies to whatever is pending
// (damaged, any text, failed transfers), time, taps and long presses on
// visible views, typing into fields, scrolls and pulls on lists and
// scrollers, the image picker answered or cancelled, the window hidden and
// shown, and the page removed and opened again. After every step the scene
// serialises; once a page is removed it leaves no timer, and late replies
// and timers start nothing.

#include "pages/pages.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/device_setup.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scene_checks.h"
#include "headless/headless_host.h"

namespace tulva::fuzz {
namespace {

using headless::HeadlessHost;

const char* const kPages[] = {"overlay", "console", "lottery"};
const char* const kEntries[] = {"show", "updateLayout", "updateActive", "onDestroy", "nosuch"};

Json entryArguments(ByteReader& in) {
  Json args = Json::array();
  const std::size_t n = in.pick(5);
  for (std::size_t i = 0; i < n; ++i) {
    switch (in.pick(4)) {
      case 0:
        args.push_back(in.flag());
        break;
      case 1:
        args.push_back(in.number());
        break;
      case 2:
        args.push_back(in.rawText(200));
        break;
      default:
        args.push_back(in.value(3));
        break;
    }
  }
  return args;
}

void answerPending(HeadlessHost& host, ByteReader& in) {
  if (host.pending().empty()) {
    in.byte();
    return;
  }
  const std::string url = host.pending()[in.pick(host.pending().size())].request.url;
  trace("reply to " + url);
  switch (in.pick(5)) {
    case 0:
      host.reply(url, in.rawText(400));
      break;
    case 1:
      host.reply(url, nullptr, in.flag() ? Json::object() : Json{{"status", in.number()}});
      break;
    case 2: {
      Json reply = {{"status", in.flag() ? Json(0) : in.number()}, {"data", in.value(3)}};
      host.reply(url, reply.dump());
      break;
    }
    default: {
      Json reply = {{"status", 0}, {"data", in.value(3)}};
      const std::size_t damage = in.pick(4);
      for (std::size_t i = 0; i < damage; ++i) mutate(reply, in);
      host.reply(url, reply);
      break;
    }
  }
}

// A scroll or a pull on one of the visible lists and scrollers, by id as a
// host reports it.
void scrollOrPull(ui::Scene& scene, ByteReader& in) {
  std::vector<ui::NodeId> ids;
  walk(scene.root(), [&](ui::View& view) {
    if ((view.kind() == ui::Kind::list || view.kind() == ui::Kind::scroller) &&
        scene.isVisible(view)) {
      ids.push_back(view.id());
    }
  });
  static const double kOffsets[] = {0, 1, 40, 500, 1e5, -1, -300, 0.5, 1e300};
  const bool pull = in.pick(4) == 0;
  const double offset = kOffsets[in.pick(sizeof kOffsets / sizeof kOffsets[0])];
  if (ids.empty()) return;
  const ui::NodeId id = ids[in.pick(ids.size())];
  trace(std::string(pull ? "pull" : "scroll") + " view " + std::to_string(id));
  if (pull) {
    scene.input(ui::Input(ui::Input::Action::pullDown, id));
  } else {
    scene.input(ui::Input(ui::Input::Action::scroll, id, {}, offset));
  }
}

void checkRemoved(HeadlessHost& host, const char* name) {
  if (host.activeTimers() != 0) fail(std::string("the removed ") + name + " page left a timer");
  // Late answers to the removed page's requests find nobody.
  for (int i = 0; !host.pending().empty() && i < 64; ++i) {
    host.reply(host.pending().front().request.url, Json{{"status", 0}, {"data", Json::object()}});
  }
  host.advance(3600000);
  if (host.activeTimers() != 0) {
    fail(std::string("a late reply started a timer for the removed ") + name + " page");
  }
}

void runOnce(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  const std::uint8_t setup = in.byte();
  HeadlessHost host;
  setUpDevice(host, setup);
  const char* name = kPages[in.pick(3)];
  trace(std::string("open ") + name);
  std::unique_ptr<Page> page = openPage(name, host);
  if (!page) fail(std::string("a registered page does not open: ") + name);
  page->callEntry("show", Json::array({in.value(3)}));
  checkChangeStream(page->context().scene);

  for (int steps = 0; !in.empty() && steps < 200; ++steps) {
    ui::Scene& scene = page->context().scene;
    switch (in.pick(12)) {
      case 0: {
        const char* entry = kEntries[in.pick(sizeof kEntries / sizeof kEntries[0])];
        trace(std::string("entry ") + entry);
        page->callEntry(entry, entryArguments(in));
        break;
      }
      case 1:
      case 2:
        answerPending(host, in);
        break;
      case 3: {
        static const std::int64_t kSteps[] = {0, 16, 300, 1000, 5000, 60000, 3600000};
        host.advance(kSteps[in.pick(sizeof kSteps / sizeof kSteps[0])]);
        break;
      }
      case 4:
      case 5:
        gesture(scene, in);
        break;
      case 6:
        typeInto(scene, in);
        break;
      case 7:
        scrollOrPull(scene, in);
        break;
      case 8:
        switch (in.pick(3)) {
          case 0:
            host.windowHidden();
            break;
          case 1:
            host.windowShown();
            break;
          default:
            host.windowLaidOut();
            break;
        }
        break;
      case 9:
        host.pick(in.flag() ? std::optional<std::string>("/tmp/picked.png") : std::nullopt);
        break;
      case 10:
        // The host removes the page and opens one again, perhaps another.
        page.reset();
        checkRemoved(host, name);
        name = kPages[in.pick(3)];
        trace(std::string("open ") + name);
        page = openPage(name, host);
        page->callEntry("show", Json::array({in.value(3)}));
        break;
      default:
        host.pushLinkRestored();
        break;
    }
    checkChangeStream(page->context().scene, steps % 16 == 15);
  }
  checkChangeStream(page->context().scene, true);
  page.reset();
  checkRemoved(host, name);
}

}  // namespace
}  // namespace tulva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tulva::fuzz::runOnce(data, size);
  return 0;
}
