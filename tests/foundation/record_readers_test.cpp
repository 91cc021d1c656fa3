/*
 * Checks how the tulva::rec readers answer for members that are well typed, mistyped or absent.
 * One test sends a table of odd values through the readers, another sets strict ones such as
 * number beside converting ones such as numeric and asText. The last two fix which texts count as
 * numbers and which replies count as success. Each test builds its own JSON, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/tulva_record.h"

namespace tulva::rec {
namespace {

// Every reader is asked about every shape a network peer might send; none
// may throw, and each answers only for the type it promises.
TEST(RecordReaders, WrongTypesReadAsAbsentWithoutThrowing) {
  // The first six shapes hold no count at all, and the last three hold it as text, null and an
  // array. No row may carry a numeric count, since the loop expects number to be empty for every
  // shape.
  const Json shapes[] = {nullptr,
                         Json("text"),
                         Json(3),
                         Json(true),
                         Json::array({1}),
                         Json::object(),
                         Json{{"count", "7"}},
                         Json{{"count", nullptr}},
                         Json{{"count", Json::array()}}};
  for (const Json& shape : shapes) {
    // Each comma in this block stands inside call parentheses. A bare one, as in a declaration of
    // two variables, would split the macro's argument and not compile.
    EXPECT_NO_THROW({
      (void)member(shape, "count");
      (void)has(shape, "count");
      (void)number(shape, "count");
      (void)numeric(shape, "count");
      (void)text(shape, "count");
      (void)asText(shape, "count");
      (void)isTrue(shape, "count");
      (void)object(shape, "count");
      (void)list(shape, "count");
      (void)status(shape);
      (void)isSuccess(shape);
    }) << shape.dump();
    EXPECT_FALSE(number(shape, "count").has_value()) << shape.dump();
  }
}

TEST(RecordReaders, SayExactlyWhatPresentNumberAndTrueMean) {
  const Json record = Json::parse(R"({
    "count": 12, "price": "10", "bad": "10x", "flag": true, "flagText": "true",
    "title": "投票", "gone": null, "ads": {"t": 1}, "options": [{"count": 1}], "ratio": 2.0
  })");
  EXPECT_EQ(number(record, "count"), 12);
  EXPECT_FALSE(number(record, "price"));
  EXPECT_EQ(numeric(record, "price"), 10);
  EXPECT_FALSE(numeric(record, "bad"));
  EXPECT_TRUE(isTrue(record, "flag"));
  EXPECT_FALSE(isTrue(record, "flagText"));
  EXPECT_FALSE(has(record, "gone"));
  EXPECT_TRUE(has(record, "title"));
  EXPECT_NE(object(record, "ads"), nullptr);
  EXPECT_EQ(object(record, "options"), nullptr);
  EXPECT_NE(list(record, "options"), nullptr);
  EXPECT_EQ(asText(record, "count"), "12");
  // ratio is parsed as floating point and would dump as 2.0, so asText has to drop the empty
  // fraction.
  EXPECT_EQ(asText(record, "ratio"), "2");
  EXPECT_EQ(asText(record, "flag"), "true");
  EXPECT_FALSE(asText(record, "gone"));
}

// Numbers sent as text are read the same on every platform and in every
// locale, and nothing but a whole number reads as one.
TEST(RecordReaders, NumbersWrittenAsTextReadExactlyAndNothingElseDoes) {
  // strtod would take several of the refused texts, reading 0x10 as 16 and skipping the space
  // before 1, and it turns 1e999 into infinity.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"10", 10},
      {"-3", -3},
      {"12.5", 12.5},
      {"0.1", 0.1},
      {".5", 0.5},
      {"5.", 5},
      {"007", 7},
      {"-0.25", -0.25},
      {"1e3", 1000},
      {"2.5E-2", 0.025},
      {"1e+2", 100},
      {"", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"+1", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"0x10", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,5", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e999", std::nullopt},
      {"--1", std::nullopt},
      {"1.2.3", std::nullopt}};
  for (const auto& [text, expected] : cases) {
    // Exact equality, with no tolerance: 2.5E-2 must give the same double as the literal 0.025.
    EXPECT_EQ(numeric(Json{{"n", text}}, "n"), expected) << '"' << text << '"';
  }
}

TEST(RecordReaders, OnlyANumericZeroStatusIsSuccess) {
  EXPECT_TRUE(isSuccess(Json::parse(R"({"status": 0})")));
  EXPECT_FALSE(isSuccess(Json::parse(R"({"status": "0"})")));
  EXPECT_FALSE(isSuccess(Json::parse(R"({"status": 1})")));
  EXPECT_FALSE(isSuccess(Json::parse(R"({"data": {}})")));
  EXPECT_FALSE(isSuccess(Json("{\"status\":0}"))) << "text must be decoded first";
}

}  // namespace
}  // namespace tulva::rec
