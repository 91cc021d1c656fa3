// Fuzz target: the C interface as a host in any language drives it. Every
// entry that takes JSON or text gets any text (valid JSON of the wrong
// shape, damaged records, bytes that are not UTF-8, NULL), every enum
// argument any int, every number NaN, infinities and extremes, ids that
// name nothing; and every callback the host answers (identity, screen,
// clock, cache reads, the prefix read, base64, text measuring, window
// height) answers with values drawn from the input, HTTP replies and
// picker results included.
//
// After every call: the status is one of the interface's, a failure has a
// reason and a success none, enum values outside their enum are ARGUMENT
// errors, the change stream and the snapshot are JSON arrays, and a taken
// copy frees. A page that exists opens under any host answers.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "headless/change_schema.h"
#include "tulva/tulva.h"

namespace tulva::fuzz {
namespace {

// Drives one page from creation to destruction on a single byte stream, aborting with a message as
// soon as a rule is broken. runOnce builds a FuzzHost and its callback table, opens a page, calls
// show, then lets step pick operations until the bytes or the step limit run out. The callbacks
// read from the same ByteReader as step, so host answers and operations interleave in the order
// the library asks. Ids that the library reports through send and start_timer are kept in
// FuzzHost, where later steps find them to answer or fire.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "INVARIANT BROKEN: %s\n", what.c_str());
  std::abort();
}

// oddNumber and oddInt index these lists with a modulo of their length, so adding or removing an
// entry also changes what saved inputs replay as.
const double kOddNumbers[] = {0,
                              1,
                              -1,
                              375,
                              1e9,
                              -1e9,
                              1e308,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::denorm_min(),
                              0.5};
constexpr std::size_t kOddCount = sizeof kOddNumbers / sizeof kOddNumbers[0];

const int kOddInts[] = {
    0, 1, 2, 3, -1, 7, 255, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
constexpr std::size_t kOddIntCount = sizeof kOddInts / sizeof kOddInts[0];

// The host: what the library asks is answered from the input; what it
// tells (requests, timers, the picker) is remembered so the input can
// answer it later.
struct FuzzHost {
  // Borrowed from runOnce, which must set it before the library can make its first callback,
  // because nearly every answer reads through it.
  ByteReader* in = nullptr;
  std::int64_t now = 1700000000000;
  // Ids seen by send and not yet answered. step removes an id when it picks it, so an id recorded
  // once is answered from this list at most once.
  std::vector<tulva_id> requests;
  // Ids started and not cancelled. Firing a timer does not remove it, so the same id can fire
  // again until the library calls cancel_timer.
  std::set<tulva_id> timers;
  bool pickerOpen = false;
  // Texts handed to the library stay alive until it has copied them.
  std::deque<std::string> answers;

  // Returns a pointer that stays valid for the next 64 answers: at 65 stored texts the oldest is
  // dropped before the new one is added. A deque is needed because adding or removing at its ends
  // leaves the other strings where they are, while a growing vector would move them and break
  // pointers already handed out.
  const char* answer(std::string text) {
    if (answers.size() > 64) answers.pop_front();
    answers.push_back(std::move(text));
    return answers.back().c_str();
  }

  // With nine listed values the pick runs from 0 to 12; 0 to 8 select from the list and 9 to 12
  // give a plain 0.
  int oddInt() {
    const std::size_t pick = in->pick(kOddIntCount + 4);
    return pick < kOddIntCount ? kOddInts[pick] : 0;
  }
  // Half the picks take an odd number and half the usual one: with twelve entries, picks 0 to 11
  // index the list and 12 to 23 return `usual`.
  double oddNumber(double usual) {
    const std::size_t pick = in->pick(kOddCount * 2);
    return pick < kOddCount ? kOddNumbers[pick] : usual;
  }

  // A text answer: mostly a likely one, sometimes none, any text or bytes.
  const char* text(const std::string& likely) {
    // Picks 3 to 5 give the likely text. An exhausted reader yields 0, so once the input has run
    // out every such query is answered with NULL.
    switch (in->pick(6)) {
      case 0:
        return nullptr;
      case 1:
        // Raw text may hold zero bytes, and since it travels as a C string the library sees it
        // only up to the first one.
        return answer(in->rawText(40));
      case 2:
        return answer(in->text(12));
      default:
        return answer(likely);
    }
  }
};

// The table's `user` pointer is the only way back to the host's state, since lambdas must capture
// nothing to convert to C function pointers.
FuzzHost& hostOf(void* user) {
  return *static_cast<FuzzHost*>(user);
}

}  // namespace
}  // namespace tulva::fuzz

// The os answer comes from C (capi_host.c), where an enum is any int.
extern "C" tulva_os tulva_fuzz_os(void* user);
// Has C linkage so that tulva_fuzz_os can call it by name from C, passing on the same `user`
// pointer it was given.
extern "C" int tulva_fuzz_odd_int(void* user) {
  return tulva::fuzz::hostOf(user).oddInt();
}

namespace tulva::fuzz {
namespace {

tulva_host callbackTable(FuzzHost& fuzzHost) {
  // Value-initialised, so a callback added to tulva_host but not assigned here is NULL rather than
  // garbage.
  tulva_host table{};
  table.struct_size = sizeof table;
  table.user = &fuzzHost;
  // A C host may hand back any int where an enum is declared; the library
  // must not trust it.
  table.os = tulva_fuzz_os;
  table.environment_level = [](void* user) {
    return hostOf(user).oddInt();
  };
  table.platform_id = [](void* user) {
    return hostOf(user).text("100");
  };
  table.room_id = [](void* user) {
    return hostOf(user).text("200");
  };
  table.logged_in_user = [](void* user) {
    FuzzHost& host = hostOf(user);
    // One time in four a full record is damaged in one spot. With the input used up, mutate stops
    // at the top and replaces the whole record with null, so the answer is the text "null", not a
    // NULL pointer.
    if (host.in->pick(4) == 0) {
      Json record = {{"uid", "watcher1"}, {"nickname", "甲"}, {"avatar", "a.png"}};
      mutate(record, *host.in);
      return host.answer(record.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return host.text(R"({"uid":"watcher1"})");
  };
  table.is_full_screen = [](void* user) {
    return hostOf(user).oddInt();
  };
  table.is_portrait = [](void* user) {
    return hostOf(user).in->pick(3) == 0 ? 0 : 1;
  };
  table.home_indicator = [](void* user) {
    return hostOf(user).oddInt();
  };
  table.screen_size = [](void* user, double* width, double* height) {
    FuzzHost& host = hostOf(user);
    if (host.in->pick(3) == 0) return;  // leaves the library's defaults
    *width = host.oddNumber(375);
    *height = host.oddNumber(667);
  };
  // The extremes and -1 are returned without touching `now`, so the next ordinary reading carries
  // on from the earlier time; only the set-back and the small forward steps last. Every return has
  // to be exactly int64_t for the lambda's return type to be deduced, hence the braces around -1.
  table.now_ms = [](void* user) {
    FuzzHost& host = hostOf(user);
    switch (host.in->pick(16)) {
      case 0:
        return std::numeric_limits<std::int64_t>::max();
      case 1:
        return std::numeric_limits<std::int64_t>::min();
      case 2:
        return std::int64_t{-1};
      case 3:
        host.now -= 86400000;  // the clock was set back
        return host.now;
      default:
        host.now += host.in->pick(200);
        return host.now;
    }
  };
  table.start_timer = [](void* user, tulva_id timer, std::int64_t, int) {
    hostOf(user).timers.insert(timer);
  };
  table.cancel_timer = [](void* user, tulva_id timer) {
    hostOf(user).timers.erase(timer);
  };
  table.send = [](void* user, tulva_id request, const char* requestJson) {
    // Parsing without exceptions gives a discarded value for bad text; that is not an object, so
    // malformed JSON and a missing url fail in the same check.
    const Json described = Json::parse(requestJson, nullptr, false);
    if (!described.is_object() || !described.contains("url")) {
      fail(std::string("a request the host cannot read: ") + requestJson);
    }
    // A request with id 0 is still checked but not remembered, so no reply is ever picked for it
    // from the list.
    if (request != 0) hostOf(user).requests.push_back(request);
  };
  table.cache_save = [](void*, const char*, const char*) {
  };
  table.cache_read = [](void* user, const char*) {
    FuzzHost& host = hostOf(user);
    // The cast gives both returns the type const char*; a bare nullptr would have its own type and
    // the lambda would not compile.
    if (host.in->flag()) return static_cast<const char*>(nullptr);
    return host.answer(host.in->flag() ? host.in->value(2).dump() : host.in->rawText(60));
  };
  table.cache_read_prefix = [](void* user, const char* prefix) {
    FuzzHost& host = hostOf(user);
    Json entries = Json::object();
    const std::size_t n = host.in->pick(4);
    for (std::size_t i = 0; i < n; ++i) {
      // The key is read in its own statement before the value, so the order of reads does not
      // depend on how a compiler orders an assignment. Two equal keys leave one entry, holding the
      // later value.
      const std::string key = std::string(prefix) + host.in->text(6);
      entries[key] = host.in->value(1);
    }
    // Damage can turn the whole object into another kind of JSON, so the library may get a list or
    // a number where it asked for entries.
    if (host.in->pick(4) == 0) mutate(entries, *host.in);
    return host.in->pick(8) == 0 ? host.answer(host.in->rawText(40)) : host.answer(entries.dump());
  };
  table.cache_delete = [](void*, const char* keys) {
    if (!Json::parse(keys, nullptr, false).is_array()) fail("cache keys to delete are not a list");
  };
  table.close_page = [](void*) {
  };
  table.turn = [](void*, const char*, const char* payload) {
    // Any valid JSON passes, a bare null or number included; only text that does not parse is a
    // failure.
    if (Json::parse(payload, nullptr, false).is_discarded()) fail("a turn payload is not JSON");
  };
  table.turn_off = [](void*, const char*, const char* payload) {
    if (Json::parse(payload, nullptr, false).is_discarded()) fail("a turn payload is not JSON");
  };
  table.base64 = [](void* user, const char*) {
    return hostOf(user).text("aGVsbG8=");
  };
  table.hide_keyboard = [](void*) {
  };
  table.turn_to_portrait = [](void* user) {
    return hostOf(user).oddInt();
  };
  table.focus_notice = [](void*, const char*) {
  };
  table.measure_text_width = [](void* user, const char* text, double fontSize) {
    // The usual width counts bytes, not characters: one Chinese character is three bytes in UTF-8,
    // so at font size 10 it measures 3 * 10 * 0.6 = 18.
    return hostOf(user).oddNumber(static_cast<double>(std::strlen(text)) * fontSize * 0.6);
  };
  table.toast = [](void*, const char*) {
  };
  table.open_image_picker = [](void* user) {
    hostOf(user).pickerOpen = true;
  };
  table.window_height = [](void* user) {
    return hostOf(user).oddNumber(667);
  };
  return table;
}

// Must run directly after the call it judges, because it reads tulva_last_error and takes that
// text as the reason for `status`.
void checkStatus(tulva_page* page, tulva_status status, const char* what) {
  (void)page;
  const int value = static_cast<int>(status);
  // One thread, no calls from callbacks, a live page: only the page's own
  // answers may come back.
  if (value < TULVA_OK || value > TULVA_ERROR_REFUSED) {
    fail(std::string(what) + " returned " + tulva_status_name(value));
  }
  const std::string error = tulva_last_error();
  if (status == TULVA_OK && !error.empty()) fail(std::string(what) + " succeeded with a reason");
  if (status != TULVA_OK && error.empty()) fail(std::string(what) + " failed without a reason");
  // Comes last so that the reason, by now known not to be empty, can go into the message.
  if (status == TULVA_ERROR_INTERNAL) fail(std::string(what) + " failed inside: " + error);
}

// A batch the interface handed out, which must keep to the published schema.
Json checkedBatch(const char* text, const char* what) {
  if (text == nullptr) fail(std::string(what) + " gave no text");
  Json batch = Json::parse(text, nullptr, false);
  if (auto fault = headless::changeStreamFault(batch))
    fail(std::string(what) + " breaks the change stream's schema: " + *fault);
  return batch;
}

// The node ids of the page's snapshot, after checking it.
std::vector<tulva_id> nodes(tulva_page* page) {
  const Json snapshot = checkedBatch(tulva_page_snapshot(page), "the snapshot");
  std::vector<tulva_id> ids;
  for (const Json& op : snapshot) {
    // Operations without an unsigned id are skipped and repeats are kept, so a node named by
    // several operations is picked more often.
    if (op.is_object() && op.contains("id") && op["id"].is_number_unsigned()) {
      ids.push_back(op["id"].get<tulva_id>());
    }
  }
  return ids;
}

// JSON text for an entry's arguments: a list of anything, or not a list.
std::string argumentsText(ByteReader& in) {
  // Picks 2 to 5 build a list of up to three values; pick 1 gives any single value, which may or
  // may not be a list. The JSON library writes infinity as null, so an infinite number reaches the
  // page as null here, while 1e300 arrives intact.
  switch (in.pick(6)) {
    case 0:
      return in.rawText(120);
    case 1:
      return in.value(2).dump(-1, ' ', false, Json::error_handler_t::replace);
    default: {
      Json args = Json::array();
      const std::size_t n = in.pick(4);
      for (std::size_t i = 0; i < n; ++i) args.push_back(in.value(3));
      return args.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  }
}

std::string replyText(ByteReader& in) {
  switch (in.pick(4)) {
    case 0:
      return in.rawText(300);
    default: {
      // The braces fix the order of reads, status before data. Up to two rounds of damage follow,
      // and they may leave something that is no longer an object.
      Json reply = {{"status", in.flag() ? Json(0) : in.number()}, {"data", in.value(3)}};
      const std::size_t damage = in.pick(3);
      for (std::size_t i = 0; i < damage; ++i) mutate(reply, in);
      return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  }
}

tulva_id someNode(tulva_page* page, ByteReader& in) {
  const std::vector<tulva_id> ids = nodes(page);
  // When the page has no nodes the second test is skipped and no byte is spent on it. Otherwise
  // one pick in eight takes an id from the fixed list, whose length must match the pick below.
  if (ids.empty() || in.pick(8) == 0) {
    static const tulva_id kOdd[] = {0, 1, 999999, std::numeric_limits<tulva_id>::max()};
    return kOdd[in.pick(4)];
  }
  return ids[in.pick(ids.size())];
}

// Performs one operation. Bytes are mostly read into locals before the library call, since the
// order in which call arguments are evaluated is not fixed and a saved input has to replay alike
// under every compiler.
void step(tulva_page* page, FuzzHost& host, ByteReader& in) {
  switch (in.pick(14)) {
    case 0: {
      static const char* const kEntries[] = {"show", "updateLayout", "updateActive", "onDestroy",
                                             "nosuch"};
      const std::size_t pick = in.pick(6);
      const std::string name = pick < 5 ? kEntries[pick] : in.rawText(16);
      const bool noArguments = in.pick(6) == 0;
      // Built even when NULL will be passed, so that choice does not shift the meaning of the
      // bytes that follow.
      const std::string args = argumentsText(in);
      checkStatus(page, tulva_page_call(page, name.c_str(), noArguments ? nullptr : args.c_str()),
                  "tulva_page_call");
      break;
    }
    case 1:
    case 2: {
      // Sent when nothing is waiting, and one time in eight even when something is, to complete a
      // request the host did not pick from its list.
      tulva_id request = 12345;
      if (!host.requests.empty() && in.pick(8) != 0) {
        const std::size_t at = in.pick(host.requests.size());
        request = host.requests[at];
        // The id is copied and erased before the library is called, because a send callback made
        // during that call appends to this same vector.
        host.requests.erase(host.requests.begin() + static_cast<std::ptrdiff_t>(at));
      }
      const std::size_t kind = in.pick(4);
      const std::string reply = replyText(in);
      const std::string error = in.flag() ? Json{{"status", in.number()}}.dump() : in.rawText(30);
      // Kind 0 passes neither body nor error, kind 1 passes both, and kinds 2 and 3 pass a body
      // alone.
      const tulva_status status = tulva_page_http_complete(
          page, request, kind == 0 ? nullptr : reply.c_str(), kind == 1 ? error.c_str() : nullptr);
      checkStatus(page, status, "tulva_page_http_complete");
      break;
    }
    case 3: {
      tulva_id timer = 777;
      if (!host.timers.empty() && in.pick(8) != 0) {
        auto it = host.timers.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(in.pick(host.timers.size())));
        // Copied out of the set before firing, since a cancel_timer callback during the call may
        // erase the element `it` points to.
        timer = *it;
      }
      checkStatus(page, tulva_page_timer_fire(page, timer), "tulva_page_timer_fire");
      break;
    }
    case 4: {
      const int event = host.oddInt();
      const tulva_status status = tulva_page_window(page, event);
      checkStatus(page, status, "tulva_page_window");
      if (event > 2 || event < 0) {
        if (status != TULVA_ERROR_ARGUMENT) fail("an unknown window event was taken");
      }
      break;
    }
    case 5:
      checkStatus(page, tulva_page_push_link_restored(page), "tulva_page_push_link_restored");
      break;
    case 6: {
      const bool cancelled = in.flag();
      const std::string path = in.flag() ? "/tmp/picked.png" : in.rawText(40);
      host.pickerOpen = false;
      // Delivered whether or not the page ever asked for a picker, so the page must cope with a
      // result it did not expect.
      checkStatus(page, tulva_page_picker_result(page, cancelled ? nullptr : path.c_str()),
                  "tulva_page_picker_result");
      break;
    }
    case 7: {
      const tulva_id node = someNode(page, in);
      const int gesture = in.pick(4) == 0 ? host.oddInt() : static_cast<int>(in.pick(2));
      const tulva_status status = tulva_page_gesture(page, node, gesture);
      checkStatus(page, status, "tulva_page_gesture");
      // Tests the value rather than how it was chosen, since oddInt may also return 0 or 1. The
      // error must be ARGUMENT even if the node id names nothing as well: gesture 7 on an unknown
      // node may not be reported as a node problem.
      if ((gesture < 0 || gesture > 1) && status != TULVA_ERROR_ARGUMENT) {
        fail("an unknown gesture was taken");
      }
      break;
    }
    case 8: {
      const double x = host.oddNumber(static_cast<double>(in.pick(400)));
      const double y = host.oddNumber(static_cast<double>(in.pick(700)));
      const int gesture = in.pick(4) == 0 ? host.oddInt() : static_cast<int>(in.pick(2));
      checkStatus(page, tulva_page_gesture_at(page, x, y, gesture), "tulva_page_gesture_at");
      break;
    }
    case 9: {
      const tulva_id node = someNode(page, in);
      const int phase = in.pick(4) == 0 ? host.oddInt() : static_cast<int>(in.pick(3));
      const bool noText = in.pick(6) == 0;
      const std::string text = in.flag() ? in.text(20) : in.rawText(40);
      const tulva_status status =
          tulva_page_edit_text(page, node, phase, noText ? nullptr : text.c_str());
      checkStatus(page, status, "tulva_page_edit_text");
      if ((phase < 0 || phase > 2) && status != TULVA_ERROR_ARGUMENT) {
        fail("an unknown edit phase was taken");
      }
      break;
    }
    case 10: {
      const tulva_id node = someNode(page, in);
      checkStatus(page, tulva_page_scroll(page, node, host.oddNumber(40)), "tulva_page_scroll");
      break;
    }
    case 11: {
      const tulva_id node = someNode(page, in);
      checkStatus(page, tulva_page_pull_down(page, node), "tulva_page_pull_down");
      break;
    }
    case 12: {
      char* copy = tulva_page_take_changes_copy(page);
      // The copy belongs to the caller: it is checked while still alive, then freed exactly once.
      // A NULL copy has already aborted inside checkedBatch.
      checkedBatch(copy, "the change stream");
      tulva_free(copy);
      break;
    }
    default:
      // Unlike the copy above, this text is not the caller's to free; it is parsed at once and the
      // pointer dropped.
      checkedBatch(tulva_page_take_changes(page), "the change stream");
      break;
  }
}

std::string settingsText(ByteReader& in) {
  switch (in.pick(6)) {
    case 0:
      return in.rawText(80);
    case 1: {
      Json settings = {{"root", "http://127.0.0.1:1/"}, {"beacon.test", "http://127.0.0.1:1/b"}};
      mutate(settings, in);
      return settings.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    default:
      // runOnce compares against this exact text to decide whether a page had to open. If only one
      // of the two literals changes, that check silently stops covering these settings.
      return R"({"root":"http://127.0.0.1:1/"})";
  }
}

// An empty input is still a full run: every pick is 0, so the overlay page is created with NULL
// settings, shown, checked and destroyed without a single step.
void runOnce(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  // Declared before the page is created and alive until after it is destroyed, because the table
  // holds its address and callbacks may come at any point in between.
  FuzzHost host;
  host.in = &in;
  const tulva_host table = callbackTable(host);
  static const char* const kPages[] = {"overlay", "console", "lottery"};
  const std::size_t pick = in.pick(4);
  const std::string name = pick < 3 ? kPages[pick] : in.rawText(12);
  const bool noSettings = in.pick(4) == 0;
  const std::string settings = settingsText(in);
  tulva_page* page = nullptr;
  const tulva_status created =
      tulva_page_create(name.c_str(), &table, noSettings ? nullptr : settings.c_str(), &page);
  // Success and a handle must come together: a success without a page and a failure that still
  // hands one out are both caught.
  if ((created == TULVA_OK) != (page != nullptr))
    fail("a page handle that disagrees with its status");
  if (page == nullptr) {
    if (std::string(tulva_last_error()).empty()) fail("a page did not open, without a reason");
    // Damaged settings may still happen to be acceptable, but only NULL or the untouched text
    // obliges the page to open, whatever the callbacks answered.
    const bool settingsFine = noSettings || settings == R"({"root":"http://127.0.0.1:1/"})";
    if (pick < 3 && settingsFine) fail("a page that exists did not open: " + name);
    return;
  }
  checkStatus(page, tulva_page_call(page, "show", "[]"), "tulva_page_call show");
  // Each step reads at least one byte, so the loop would end anyway; the limit of 120 bounds the
  // time a long input can take.
  for (int steps = 0; !in.empty() && steps < 120; ++steps) step(page, host, in);
  checkedBatch(tulva_page_snapshot(page), "the snapshot");
  if (tulva_page_destroy(page) != TULVA_OK) fail("the page did not close");
}

}  // namespace
}  // namespace tulva::fuzz

// All state of the harness lives inside runOnce, so no ids, clock or answers carry over from one
// input to the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tulva::fuzz::runOnce(data, size);
  return 0;
}
