// What a phone puts on the wire and how it reads host actions: the parts of
// the rig that must agree byte for byte with the service and the pages.
#include <gtest/gtest.h>

#include "form_encoding.h"
#include "rig_commands.h"
#include "rig_faults.h"
#include "rig_log.h"
#include "rig_phone.h"

namespace tulva::rig {
namespace {

using ordered = nlohmann::ordered_json;

// The form is an ordered_json because the default json type sorts its keys, which would put "flag"
// first. In the expected text a null keeps its key with an empty value, and a space becomes %20,
// not a plus sign.
TEST(FormEncoding, KeepsOrderEncodesEverythingAndSendsStructuresAsJson) {
  ordered form = ordered::object();
  form["t"] = "1";
  form["optionIdx"] = 2;
  // The character is three bytes in UTF-8, each escaped on its own as %E5%91%8A. The signs after
  // it would split the field or change its meaning if sent bare.
  form["userAnswer"] = "告 &=+";
  form["options"] = ordered::array({ordered{{"title", "晴天"}}});
  form["flag"] = true;
  form["missing"] = nullptr;
  EXPECT_EQ(encodeFields(form),
            "t=1&optionIdx=2&userAnswer=%E5%91%8A%20%26%3D%2B"
            "&options=%5B%7B%22title%22%3A%22%E6%99%B4%E5%A4%A9%22%7D%5D&flag=true&missing=");
}

TEST(FormEncoding, FieldTextByKind) {
  struct Case {
    ordered value;
    std::string text;
  };
  // fieldText gives the text before any percent escaping. A string on its own loses its JSON
  // quotes, but one inside an array keeps them, as in [1,"a"].
  const Case cases[] = {
      {"abc", "abc"},
      {12, "12"},
      {1.5, "1.5"},
      {false, "false"},
      {nullptr, ""},
      {ordered::object(), "{}"},
      {ordered::array({1, "a"}), "[1,\"a\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(fieldText(c.value), c.text) << c.value.dump();
}

TEST(UrlParsing, TakesHostPortAndTargetOfPlainHttpOnly) {
  struct Case {
    std::string url;
    bool ok;
    std::string host, port, target;
  };
  // A missing port becomes 80 and a missing path becomes "/", while a query stays part of the
  // target. The brackets around an IPv6 address are removed from the host. A URL with no scheme,
  // another scheme or an empty host yields nothing.
  const Case cases[] = {
      {"http://127.0.0.1:8300/api/v2/get_watcher_info", true, "127.0.0.1", "8300",
       "/api/v2/get_watcher_info"},
      {"http://127.0.0.1:8300", true, "127.0.0.1", "8300", "/"},
      {"http://127.0.0.1/track/v4/va.gif?cat=12", true, "127.0.0.1", "80",
       "/track/v4/va.gif?cat=12"},
      {"http://[::1]:9000/cdn/tags/x.json", true, "::1", "9000", "/cdn/tags/x.json"},
      {"https://127.0.0.1:8300/", false, "", "", ""},
      {"http://:8300/", false, "", "", ""},
      {"127.0.0.1:8300/", false, "", "", ""},
  };
  for (const Case& c : cases) {
    auto url = parseUrl(c.url);
    // ASSERT rather than EXPECT, because the lines below dereference url when the case is meant to
    // parse.
    ASSERT_EQ(url.has_value(), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
  }
}

// Lengths 0 to 3 cover each padding form. The last text starts with a zero byte, so its length of
// 11 is given explicitly; otherwise the string would end before its first character.
TEST(Base64, RoundTripsTextAndBytesAndRefusesForeignCharacters) {
  for (std::string text :
       {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
        std::string("tulva_active_main"), std::string("\0\xff\x10 picture", 11)}) {
    EXPECT_EQ(base64Decode(base64Encode(text)), text);
  }
  // A round trip alone would also pass with a wrong alphabet used both ways, so one known encoding
  // is pinned. Its 17 bytes leave two over after groups of three, hence the single "=".
  EXPECT_EQ(base64Encode("tulva_active_main"), "dHVsdmFfYWN0aXZlX21haW4=");
  EXPECT_FALSE(base64Decode("not base64!").has_value());
}

TEST(HostActions, NameThePageByItsFileNameInAnyCommonForm) {
  struct Case {
    std::string action;
    std::optional<std::string> page;
  };
  // The name may come encoded or plain, with or without a folder and extension. Both turn and
  // turnOff give the same page, so a caller must read the direction from the scheme. An unknown or
  // empty name gives no page instead of a default one.
  const Case cases[] = {
      {"turn://" + base64Encode("tulva_active_main"), "overlay"},
      {"turnOff://" + base64Encode("tulva_active_main"), "overlay"},
      {"turn://" + base64Encode("pages/tulva_active_main.lua"), "overlay"},
      {"turn://" + base64Encode("tulva_active_draw"), "lottery"},
      {"turn://" + base64Encode("tulva_main"), "console"},
      {"turn://tulva_active_main", "overlay"},
      {"turn://" + base64Encode("somebody_elses_page"), std::nullopt},
      {"turn://", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(RigPhone::pageForAction(c.action), c.page) << c.action;
}

TEST(Multipart, CarriesTheFileAsPartFileWithAHarmlessName) {
  ordered fields = ordered::object();
  fields["streamer_token"] = "t0k";
  // The quote and line break in the file name would end the quoted value or the header line, so
  // they are dropped and "mypic.png" remains. The content holds a zero byte, so its length of 9 is
  // passed by hand.
  Multipart m = multipartFile("my\"pic\r\n.png", std::string("\x89PNG\0data", 9), fields);
  EXPECT_NE(m.body.find("name=\"streamer_token\"\r\n\r\nt0k\r\n"), std::string::npos);
  EXPECT_NE(m.body.find("name=\"file\"; filename=\"mypic.png\""), std::string::npos);
  EXPECT_NE(m.body.find(std::string("\x89PNG\0data", 9)), std::string::npos);
  // The closing line is the boundary plus six characters: two dashes on each side, then CR and LF.
  // Finding it at exactly that distance from the end proves that nothing follows it.
  EXPECT_EQ(m.body.rfind("--" + m.boundary + "--\r\n"), m.body.size() - m.boundary.size() - 6);
}

// A browser tab's message is checked whole before it reaches a phone: each
// case names the field at fault, or passes.
TEST(BrowserCommands, AreCheckedFieldByFieldBeforeAnyPhoneSeesThem) {
  struct Case {
    const char* message;
    const char* problemMentions;  // null: well formed
  };
  // Numbers must have the right type as well as range: "7" is not converted, 2.5 is not rounded,
  // and 1e300 must be refused before any cast, since converting a double that does not fit an
  // integer is undefined. Some fields depend on the action, as "text" does for textChange. The
  // expected field names include their quotes, so a stray use of the word in a message does not
  // match.
  const Case cases[] = {
      {R"({"t":"input","phone":1,"page":"overlay","node":7,"action":"tap"})", nullptr},
      {R"({"t":"input","phone":1,"page":"overlay","action":"tap"})", "\"node\" is missing"},
      {R"({"t":"input","phone":1,"page":"overlay","node":-1,"action":"tap"})", "\"node\""},
      {R"({"t":"input","phone":1,"page":"overlay","node":1e300,"action":"tap"})", "\"node\""},
      {R"({"t":"input","phone":1,"page":"overlay","node":2.5,"action":"tap"})", "\"node\""},
      {R"({"t":"input","phone":1,"page":"overlay","node":"7","action":"tap"})", "\"node\""},
      {R"({"t":"input","phone":1,"page":"overlay","node":7,"action":"swipe"})", "\"action\""},
      {R"({"t":"input","phone":1,"page":"attic","node":7,"action":"tap"})", "\"page\""},
      {R"({"t":"input","phone":1,"page":"overlay","node":7,"action":"textChange"})",
       "\"text\" is missing"},
      {R"({"t":"input","phone":1,"page":"overlay","node":7,"action":"scroll","offset":1e99})",
       "\"offset\""},
      {R"({"t":"input","phone":1,"page":"overlay","node":7,"action":"scroll","offset":40})",
       nullptr},
      {R"({"t":"input","phone":1e20,"page":"overlay","node":7,"action":"tap"})", "\"phone\""},
      {R"({"t":"input","phone":0,"page":"overlay","node":7,"action":"tap"})", "\"phone\""},
      {R"({"t":"bulk","count":1e12})", "\"count\""},
      {R"({"t":"bulk","count":3,"auto":"yes"})", "\"auto\""},
      {R"({"t":"faults","phone":2,"delayMs":-5})", "\"delayMs\""},
      {R"({"t":"faults","phone":2,"delayMs":500})", nullptr},
      {R"({"t":"faults","phone":2,"endpoint":"api/x","fault":"hang"})", nullptr},
      {R"({"t":"faults","phone":2,"fault":"explode"})", "\"fault\""},
      {R"({"t":"answer","phone":2,"request":4,"status":503,"body":"{}"})", nullptr},
      {R"({"t":"answer","phone":2,"status":200})", "\"request\" is missing"},
      {R"({"t":"answer","phone":2,"request":4,"status":99})", "\"status\""},
      {R"({"t":"push","room":"200","payload":"{}","phone":3})", nullptr},
      {R"({"t":"push","room":"../x","payload":"{}"})", "\"room\""},
      {R"({"t":"push","room":"200"})", "\"payload\" is missing"},
      {R"({"t":"roomTag","room":"200"})", nullptr},
      {R"({"t":"window","phone":2})", "\"visible\" is missing"},
      {R"({"t":"mqttCut","phone":2,"cut":1})", "\"cut\""},
      {R"({"t":"start","phone":1,"type":9})", "\"type\""},
      {R"({"t":"resources","phone":1,"type":4})", nullptr},
      {R"({"t":"configure","phone":2,"roomId":"20x"})", "\"roomId\""},
      {R"({"t":"configure","phone":2,"os":"symbian"})", "\"os\""},
      {R"({"t":"admin","command":"drop_tables"})", "\"command\""},
      {R"({"t":"admin","command":"topup","form":[1]})", "\"form\""},
      {R"({"t":"pick","phone":1,"cancel":true})", nullptr},
      {R"({"t":"state"})", nullptr},
      {R"({"t":"teleport","phone":1})", "unknown message type"},
      {R"({"phone":1})", "\"t\""},
      {R"([1,2])", "JSON object"},
  };
  for (const Case& c : cases) {
    const auto problem = commandProblem(nlohmann::json::parse(c.message));
    if (c.problemMentions == nullptr) {
      EXPECT_FALSE(problem) << c.message << ": " << problem.value_or("");
    } else {
      // Guards the dereference below. It also leaves the whole test at the first bad message
      // wrongly accepted, so later cases are not run.
      ASSERT_TRUE(problem) << c.message;
      EXPECT_NE(problem->find(c.problemMentions), std::string::npos)
          << c.message << ": " << *problem;
    }
  }
}

TEST(FaultPlan, AnEndpointsOwnRuleWinsOverTheRuleForEveryEndpoint) {
  FaultPlan plan;
  const std::string vote = endpointOf("api/v2/hy_streamer_tag/post_participate");
  // The empty name stands for the rule that covers endpoints with no rule of their own.
  plan.set("", ReplyFault::lost);
  plan.set(vote, ReplyFault::hold);
  EXPECT_EQ(plan.faultFor(vote), ReplyFault::hold);
  // The query is cut off before the lookup, so a rule holds whatever parameters follow. This file
  // has no own rule and takes the general one.
  EXPECT_EQ(plan.faultFor(endpointOf("cdn/tags/7.json?v=1")), ReplyFault::lost);
  // Clearing the general rule leaves the endpoint's own.
  plan.set("", ReplyFault::none);
  EXPECT_EQ(plan.faultFor("cdn/tags/7.json"), ReplyFault::none);
  EXPECT_EQ(plan.faultFor(vote), ReplyFault::hold);
  // Setting none removed the general rule, so only the endpoint's own is listed. The extra
  // parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(plan.describe()["rules"], (nlohmann::json{{vote, "hold"}}));
  EXPECT_EQ(endpointOf("tulva/track?a=1&b=2"), "tulva/track");
}

TEST(PhoneLog, KeepsEachPanelsNewestEntriesAndNoPhoneDescriptions) {
  PhoneLog log;
  // Five more than fit, so entries 0 to 4 are dropped and the panel runs from 5 to many - 1.
  const std::size_t many = PhoneLog::kEntriesPerPanel + 5;
  for (std::size_t i = 0; i < many; ++i) log.add({{"kind", "net"}, {"n", i}});
  log.add({{"kind", "push"}, {"payload", "{}"}});
  log.add({{"kind", "toast"}, {"text", "已投票"}});
  // The kind chooses the panel: net and push have their own, a toast goes to events, and a phone
  // description is kept nowhere. If it were stored as an event, the size check on events would see
  // 2.
  log.add({{"kind", "phone"}});
  const nlohmann::json panels = log.panels();
  ASSERT_EQ(panels["net"].size(), PhoneLog::kEntriesPerPanel);
  EXPECT_EQ(panels["net"].front()["n"], 5);  // the oldest went first
  EXPECT_EQ(panels["net"].back()["n"], many - 1);
  EXPECT_EQ(panels["push"].size(), 1U);
  ASSERT_EQ(panels["events"].size(), 1U);
  EXPECT_EQ(panels["events"][0]["text"], "已投票");
}

TEST(PhoneLog, LargeRepliesPushOutOlderOnesToStayWithinItsSize) {
  PhoneLog log;
  // Three bodies of a third each come within two bytes of the limit, and the rest of each entry
  // takes them over it. Only two entries fit, so after four are added, 2 and 3 remain.
  const std::string body(PhoneLog::kBytesPerPanel / 3, 'x');
  for (int i = 0; i < 4; ++i) log.add({{"kind", "net"}, {"n", i}, {"body", body}});
  const nlohmann::json net = log.panels()["net"];
  ASSERT_EQ(net.size(), 2U);
  EXPECT_EQ(net[0]["n"], 2);
  EXPECT_EQ(net[1]["n"], 3);
}

}  // namespace
}  // namespace tulva::rig
