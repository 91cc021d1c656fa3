// The promises of the C interface a host builds on: why a page does not
// open, which names and entries each page has, and that misuse (another
// thread, a call from inside a callback, a destroyed handle) is refused with
// its own status and a reason instead of going on.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tulva/tulva.h"

namespace {

using Json = nlohmann::json;

tulva_host emptyHost() {
  tulva_host host{};
  host.struct_size = sizeof host;
  return host;
}

tulva_page* open(const char* name, const tulva_host& host) {
  tulva_page* page = nullptr;
  EXPECT_EQ(tulva_page_create(name, &host, nullptr, &page), TULVA_OK) << tulva_last_error();
  return page;
}

TEST(CapiContract, APageThatCannotOpenSaysWhy) {
  const tulva_host host = emptyHost();
  tulva_host unsized = emptyHost();
  unsized.struct_size = 0;
  struct Case {
    const char* name;
    const tulva_host* host;
    const char* settings;
    tulva_status status;
    const char* reason;  // a part of tulva_last_error()
  };
  const Case cases[] = {
      {"overlay", nullptr, nullptr, TULVA_ERROR_ARGUMENT, "no host"},
      {nullptr, &host, nullptr, TULVA_ERROR_ARGUMENT, "no page name"},
      {"overlay", &unsized, nullptr, TULVA_ERROR_ARGUMENT, "struct_size"},
      {"overlays", &host, nullptr, TULVA_ERROR_UNKNOWN_PAGE, "overlays"},
      {"turn://dHVsdmFfYWN0aXZlX21haW4=", &host, nullptr, TULVA_ERROR_UNKNOWN_PAGE,
       "the base64 after the scheme"},
      {"overlay", &host, "{\"root\":", TULVA_ERROR_SETTINGS, "not a JSON object"},
      {"overlay", &host, "[]", TULVA_ERROR_SETTINGS, "not a JSON object"},
      {"overlay", &host, R"({"servce.production":"http://a/"})", TULVA_ERROR_SETTINGS,
       "unknown settings key \"servce.production\""},
      {"overlay", &host, R"({"service.prerelease":"http://a/"})", TULVA_ERROR_SETTINGS,
       "unknown settings key"},
      {"overlay", &host, R"({"asset.tulva_icon":"x.png"})", TULVA_ERROR_SETTINGS,
       "unknown settings key"},
      {"overlay", &host, R"({"root":"ftp://svc.example/"})", TULVA_ERROR_SETTINGS,
       "\"root\" is not an http:// or https:// address"},
      {"console", &host, R"({"beacon.test":"svc.example/b.gif"})", TULVA_ERROR_SETTINGS,
       "\"beacon.test\" is not an http"},
      {"lottery", &host, R"({"root":7})", TULVA_ERROR_SETTINGS, "\"root\" is not text"},
  };
  for (const Case& c : cases) {
    tulva_page* page = reinterpret_cast<tulva_page*>(&unsized);  // must be reset to NULL
    EXPECT_EQ(tulva_page_create(c.name, c.host, c.settings, &page), c.status)
        << (c.name ? c.name : "(null)") << " " << (c.settings ? c.settings : "");
    EXPECT_EQ(page, nullptr);
    EXPECT_NE(std::string(tulva_last_error()).find(c.reason), std::string::npos)
        << tulva_last_error();
  }
  EXPECT_EQ(tulva_page_create("overlay", &host, nullptr, nullptr), TULVA_ERROR_ARGUMENT);

  // Valid settings open, and a success leaves no reason behind.
  tulva_page* page = nullptr;
  ASSERT_EQ(
      tulva_page_create(
          "overlay", &host,
          R"({"root":"https://svc.example/","asset.TULVA_ICON_VOTE_CROWN":"res://crown"})", &page),
      TULVA_OK);
  EXPECT_STREQ(tulva_last_error(), "");
  EXPECT_EQ(tulva_page_destroy(page), TULVA_OK);
}

// The names a page's own turn:// action carries open it too, and each page
// takes exactly the entries it lists.
TEST(CapiContract, EveryPageOpensByBothNamesAndTakesTheEntriesItLists) {
  const tulva_host host = emptyHost();
  const std::pair<const char*, const char*> names[] = {{"overlay", "tulva_active_main"},
                                                       {"console", "tulva_main"},
                                                       {"lottery", "tulva_active_draw"}};
  for (const auto& [shortName, fileName] : names) {
    const char* listed = tulva_page_entries(shortName);
    ASSERT_NE(listed, nullptr) << shortName;
    ASSERT_STREQ(tulva_page_entries(fileName), listed);
    const Json entries = Json::parse(listed);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "onDestroy"), entries.end()) << shortName;
    for (const char* name : {shortName, fileName}) {
      tulva_page* page = open(name, host);
      ASSERT_NE(page, nullptr);
      for (const Json& entry : entries) {
        EXPECT_EQ(tulva_page_call(page, entry.get<std::string>().c_str(), "[]"), TULVA_OK)
            << name << "." << entry << ": " << tulva_last_error();
      }
      EXPECT_EQ(tulva_page_call(page, "show", "[]"), TULVA_OK);
      EXPECT_GT(Json::parse(tulva_page_snapshot(page)).size(), 1u) << name << " drew nothing";
      EXPECT_EQ(tulva_page_call(page, "onDestroy", nullptr), TULVA_OK);
      EXPECT_EQ(tulva_page_call(page, "onDestroy", nullptr), TULVA_OK) << "a second onDestroy";
      EXPECT_EQ(Json::parse(tulva_page_snapshot(page)).size(), 1u)
          << name << " kept views after onDestroy: " << tulva_page_snapshot(page);
      EXPECT_EQ(tulva_page_call(page, "noSuchEntry", "[]"), TULVA_ERROR_NOT_FOUND);
      EXPECT_EQ(tulva_page_destroy(page), TULVA_OK);
    }
  }
  EXPECT_EQ(tulva_page_entries("ftp"), nullptr);
  EXPECT_EQ(tulva_page_entries(nullptr), nullptr);
}

TEST(CapiContract, TheVersionIsTheHeaders) {
  EXPECT_EQ(tulva_version_number(), TULVA_VERSION_NUMBER);
  EXPECT_EQ(std::string(tulva_version()), std::to_string(TULVA_VERSION_MAJOR) + "." +
                                              std::to_string(TULVA_VERSION_MINOR) + "." +
                                              std::to_string(TULVA_VERSION_PATCH));
  EXPECT_STREQ(tulva_status_name(TULVA_ERROR_REENTRANT), "TULVA_ERROR_REENTRANT");
  EXPECT_STREQ(tulva_status_name(99), "unknown status");
}

TEST(CapiContract, ACallFromAnotherThreadIsRefusedAndThePageGoesOn) {
  const tulva_host host = emptyHost();
  tulva_page* page = open("overlay", host);
  ASSERT_NE(page, nullptr);
  std::vector<tulva_status> statuses;
  const char* changes = "not called";
  std::string reason;
  std::thread other([&] {
    statuses.push_back(tulva_page_call(page, "show", "[]"));
    statuses.push_back(tulva_page_window(page, TULVA_WINDOW_SHOWN));
    statuses.push_back(tulva_page_destroy(page));
    changes = tulva_page_take_changes(page);
    reason = tulva_last_error();
  });
  other.join();
  for (tulva_status status : statuses) EXPECT_EQ(status, TULVA_ERROR_WRONG_THREAD);
  EXPECT_EQ(changes, nullptr);
  EXPECT_NE(reason.find("thread"), std::string::npos) << reason;
  EXPECT_STREQ(tulva_last_error(), "") << "the reason belongs to the calling thread";
  EXPECT_EQ(tulva_page_call(page, "show", "[]"), TULVA_OK) << "still the creator's page";
  EXPECT_EQ(tulva_page_destroy(page), TULVA_OK);
}

// A host whose callbacks call back into the library: every call but the
// few documented ones is refused while the callback runs.
struct Reentrant {
  tulva_page* page = nullptr;
  std::function<void(tulva_id)> onSend;
  static Reentrant& of(void* user) { return *static_cast<Reentrant*>(user); }
  tulva_host table() {
    tulva_host host = emptyHost();
    host.user = this;
    host.platform_id = [](void*) -> const char* {
      return "100";
    };
    host.room_id = [](void*) -> const char* {
      return "200";
    };
    host.logged_in_user = [](void*) -> const char* {
      return R"({"uid":"u1"})";
    };
    host.send = [](void* user, tulva_id request, const char*) {
      if (of(user).onSend) of(user).onSend(request);
    };
    return host;
  }
};

TEST(CapiContract, ACallFromInsideACallbackIsRefused) {
  Reentrant device;
  std::vector<std::pair<std::string, tulva_status>> inside;
  const char* changes = "not called";
  std::string reason;
  device.onSend = [&](tulva_id request) {
    inside.emplace_back("http_complete",
                        tulva_page_http_complete(device.page, request, "{}", nullptr));
    changes = tulva_page_take_changes(device.page);
    reason = tulva_last_error();
    inside.emplace_back("call", tulva_page_call(device.page, "onDestroy", nullptr));
    inside.emplace_back("destroy", tulva_page_destroy(device.page));
    const tulva_host other = emptyHost();
    tulva_page* second = nullptr;
    inside.emplace_back("create", tulva_page_create("console", &other, nullptr, &second));
    // The calls that answer from what the library already knows are fine.
    EXPECT_STRNE(tulva_version(), "");
    EXPECT_EQ(tulva_version_number(), TULVA_VERSION_NUMBER);
    EXPECT_NE(tulva_page_entries("overlay"), nullptr);
    EXPECT_STREQ(tulva_status_name(TULVA_OK), "TULVA_OK");
  };
  const tulva_host host = device.table();
  device.page = open("overlay", host);
  ASSERT_NE(device.page, nullptr);
  ASSERT_EQ(tulva_page_call(device.page, "show", "[]"), TULVA_OK) << "the outer call goes on";
  ASSERT_EQ(inside.size(), 4u) << "show sent its first request";
  for (const auto& [what, status] : inside) EXPECT_EQ(status, TULVA_ERROR_REENTRANT) << what;
  EXPECT_EQ(changes, nullptr);
  EXPECT_NE(reason.find("inside one of the library's callbacks"), std::string::npos) << reason;

  // The request is still waiting, and is answered on a later turn.
  device.onSend = nullptr;
  EXPECT_EQ(tulva_page_http_complete(device.page, 1, R"({"status":1})", nullptr), TULVA_OK)
      << tulva_last_error();
  EXPECT_EQ(tulva_page_destroy(device.page), TULVA_OK);
}

TEST(CapiContract, ADestroyedHandleIsRefusedEvenWhenItsSlotIsReused) {
  const tulva_host host = emptyHost();
  tulva_page* first = open("overlay", host);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(tulva_page_destroy(first), TULVA_OK);
  tulva_page* second = open("lottery", host);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);

  EXPECT_EQ(tulva_page_call(first, "show", "[]"), TULVA_ERROR_DESTROYED);
  EXPECT_NE(std::string(tulva_last_error()).find("destroyed"), std::string::npos);
  EXPECT_EQ(tulva_page_timer_fire(first, 1), TULVA_ERROR_DESTROYED);
  EXPECT_EQ(tulva_page_take_changes(first), nullptr);
  EXPECT_EQ(tulva_page_destroy(first), TULVA_ERROR_DESTROYED) << "no double free";
  EXPECT_EQ(tulva_page_call(second, "show", "[]"), TULVA_OK) << "the new page is untouched";
  EXPECT_EQ(tulva_page_destroy(second), TULVA_OK);

  EXPECT_EQ(
      tulva_page_call(reinterpret_cast<tulva_page*>(std::uintptr_t{0x7fff0000}), "show", "[]"),
      TULVA_ERROR_ARGUMENT)
      << "a value that was never a handle";
  EXPECT_EQ(tulva_page_destroy(nullptr), TULVA_OK);
}

// A device may report numbers no screen has; they must not reach the frames
// a renderer draws (JSON has no NaN: it would read null).
TEST(CapiContract, NumbersNoScreenHasAreTakenAsMissing) {
  for (double bad : {std::nan(""), HUGE_VAL, -375.0, 0.0}) {
    static double reported;
    reported = bad;
    tulva_host host = emptyHost();
    host.screen_size = [](void*, double* width, double* height) {
      *width = *height = reported;
    };
    host.measure_text_width = [](void*, const char*, double) {
      return reported;
    };
    host.window_height = [](void*) {
      return reported;
    };
    tulva_page* page = open("lottery", host);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(tulva_page_call(page, "show", "[]"), TULVA_OK);
    const Json snapshot = Json::parse(tulva_page_snapshot(page));
    ASSERT_GT(snapshot.size(), 1u);
    for (const Json& op : snapshot) {
      for (const Json& v : op["props"].value("frame", Json::array({0})))
        EXPECT_TRUE(v.is_number()) << bad << ": " << op.dump();
    }
    EXPECT_EQ(snapshot[0]["props"]["frame"], Json::parse("[0,0,375,667]")) << bad;
    EXPECT_EQ(tulva_page_gesture_at(page, std::nan(""), 10, TULVA_GESTURE_TAP),
              TULVA_ERROR_ARGUMENT);
    EXPECT_EQ(tulva_page_scroll(page, 1, HUGE_VAL), TULVA_ERROR_ARGUMENT);
    EXPECT_EQ(tulva_page_destroy(page), TULVA_OK);
  }
}

}  // namespace
