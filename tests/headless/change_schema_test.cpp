// The published schema of the change stream, and the validator every
// scenario and fuzz replay checks it with: real pages conform, and each
// kind of fault a renderer would trip over is refused.

#include "headless/change_schema.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "headless/headless_host.h"
#include "pages/pages.h"

namespace tulva::headless {
namespace {

using Json = nlohmann::json;

// A vote on the overlay: labels, images, gradients and an animation.
Json overlayBatch() {
  HeadlessHost host;
  auto page = openPage("overlay", host);
  page->callEntry("show", Json::array());
  const Json vote = {{"_id", "t1"},
                     {"t", 1},
                     {"ads",
                      {{"t", 1},
                       {"title", "今晚吃什么"},
                       {"options", {{{"name", "面"}, {"img", "a.png"}}, {{"name", "饭"}}}}}},
                     {"options", {{{"count", 1}}, {{"count", 2}}}}};
  // The entry's arguments travel as an array, and its single argument is the message as JSON text,
  // hence the dump().
  page->callEntry("updateActive",
                  Json::array({Json{{"type", "hy_CreateStreamerTag"}, {"msg", vote}}.dump()}));
  // Taken once after both calls, so one batch covers opening, showing and the vote. The result is
  // a value and outlives the page and host destroyed here.
  return page->context().scene.takeChanges();
}

TEST(ChangeSchema, EveryPageConformsOnOpeningAndInSnapshot) {
  for (const PageKind& kind : pageKinds()) {
    // A new host for each kind keeps one page's state out of the next. It is declared before the
    // page so that it is destroyed after it.
    HeadlessHost host;
    auto page = kind.open(host);
    page->callEntry("show", Json::array());
    EXPECT_EQ(changeStreamFault(page->context().scene.takeChanges()), std::nullopt) << kind.name;
    EXPECT_EQ(changeStreamFault(page->context().scene.snapshot()), std::nullopt) << kind.name;
  }
  const Json batch = overlayBatch();
  // Without this floor, a page that drew next to nothing could pass on an almost empty batch.
  ASSERT_GT(batch.size(), 10u);
  EXPECT_EQ(changeStreamFault(batch), std::nullopt);
}

// Each row breaks one rule of a real batch; the validator must say so.
TEST(ChangeSchema, RefusesWhatARendererCouldNotApply) {
  const Json good = overlayBatch();
  // Returns an index rather than a reference, because each case applies it to its own copy of
  // good, where the order is the same.
  auto firstOf = [&](const std::string& op, const std::string& kind = "") {
    for (std::size_t i = 0; i < good.size(); ++i) {
      // kind is read only once op matches: operator[] on a const Json needs the key to exist, and
      // a remove, for one, carries no kind.
      if (good[i]["op"] == op && (kind.empty() || good[i]["kind"] == kind)) return i;
    }
    // Returning a position past the end instead would let b[label] append nulls to the copy, and
    // rows would be refused for the wrong reason.
    throw std::logic_error("the fixture has no " + op + " " + kind);
  };
  const std::size_t label = firstOf("create", "label");
  const std::size_t image = firstOf("create", "image");
  struct Case {
    const char* what;
    std::function<void(Json&)> breakIt;
  };
  const Case cases[] = {
      {"an unknown operation",
       [&](Json& b) {
         b[label]["op"] = "move";
       }},
      {"an unknown kind",
       [&](Json& b) {
         b[label]["kind"] = "button";
       }},
      {"node id 0 created",
       [&](Json& b) {
         b[label]["id"] = 0;
       }},
      {"a create without props",
       [&](Json& b) {
         b[label].erase("props");
       }},
      {"a label without spans",
       [&](Json& b) {
         b[label]["props"].erase("spans");
       }},
      {"a property nobody knows",
       [&](Json& b) {
         b[label]["props"]["shadow"] = 1;
       }},
      {"a negative colour",
       [&](Json& b) {
         b[label]["props"]["background"] = -1;
       }},
      {"a colour beyond 32 bits",
       [&](Json& b) {
         // 4294967296 is 2^32, one more than the largest 32-bit value, 4294967295.
         b[label]["props"]["background"] = 4294967296ull;
       }},
      {"a frame of three numbers",
       [&](Json& b) {
         b[label]["props"]["frame"] = {1, 2, 3};
       }},
      {"a frame with NaN (null in JSON)",
       [&](Json& b) {
         // The frame keeps its length, so the type of its third entry is at fault and not the
         // count.
         b[label]["props"]["frame"][2] = nullptr;
       }},
      {"alpha above 1",
       [&](Json& b) {
         b[label]["props"]["alpha"] = 1.5;
       }},
      {"a span without colour",
       [&](Json& b) {
         b[label]["props"]["spans"][0].erase("color");
       }},
      {"an image source without url",
       [&](Json& b) {
         b[image]["props"]["source"].erase("url");
       }},
      {"an unknown content mode",
       [&](Json& b) {
         b[image]["props"]["contentMode"] = "tile";
       }},
      {"a child id that is text",
       [&](Json& b) {
         b[label]["props"]["children"] = {"7"};
       }},
      {"a remove with extra members",
       [&](Json& b) {
         b.push_back({{"op", "remove"}, {"id", 3}, {"kind", "view"}});
       }},
      {"an animation of an unknown property",
       [&](Json& b) {
         b.push_back({{"op", "animate"},
                      {"id", 3},
                      {"property", "rotation"},
                      {"from", {0, 0}},
                      {"to", {1, 0}},
                      {"delay", 0},
                      {"duration", 300}});
       }},
      {"an animation with a negative duration",
       [&](Json& b) {
         // Differs from the row above in property and duration only, which leaves the negative
         // duration as the fault.
         b.push_back({{"op", "animate"},
                      {"id", 3},
                      {"property", "alpha"},
                      {"from", {0, 0}},
                      {"to", {1, 0}},
                      {"delay", 0},
                      {"duration", -1}});
       }},
      {"a batch that is an object",
       [&](Json& b) {
         b = Json{{"op", "remove"}, {"id", 3}};
       }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row: otherwise the "move" written by the first case would stay in, and
    // later rows would be refused because of it.
    Json broken = good;
    c.breakIt(broken);
    EXPECT_NE(changeStreamFault(broken), std::nullopt) << c.what;
  }
}

TEST(ChangeSchema, TheValidatorRefusesKeywordsItDoesNotKnow) {
  // An empty array satisfies this schema whatever uniqueItems means, so the exception can come
  // only from the keyword. Skipping an unknown keyword would leave a rule of the schema silently
  // unchecked.
  const Json schema = {{"type", "array"}, {"uniqueItems", true}};
  EXPECT_THROW(schemaFault(schema, Json::array()), std::invalid_argument);
}

}  // namespace
}  // namespace tulva::headless
