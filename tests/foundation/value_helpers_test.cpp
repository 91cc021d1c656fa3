/*
 * Fixes the results of free helpers in tulva for ordinary input and at their edges, such as null,
 * malformed text, ties, NaN and very large numbers. Each test calls its helper directly and shares
 * nothing with the others. The JSON helpers are fed parsed values or raw text, while the time
 * tests pass milliseconds since 1970.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/tulva_common.h"

namespace tulva {
namespace {

TEST(TableLeng, CountsEveryMemberOfAContainerAndNothingElse) {
  EXPECT_EQ(table_leng(nullptr), 0u);
  EXPECT_EQ(table_leng(Json::parse(R"([1, 2, 3])")), 3u);
  EXPECT_EQ(table_leng(Json::parse(R"({"1": 1, "2": 2, "3": 3, "title": "x"})")), 4u);
  EXPECT_EQ(table_leng("text"), 0u);
  EXPECT_EQ(table_leng(42), 0u);
}

TEST(ToTable, DecodesTextAndPassesDecodedValuesThrough) {
  const Json decoded = Json::parse(R"({"status": 0})");
  EXPECT_EQ(toTable(decoded), decoded);
  EXPECT_TRUE(toTable(nullptr).is_null());
  EXPECT_EQ(toTable(Json(R"({"status": 0, "data": [1]})"))["data"][0], 1);
  EXPECT_TRUE(toTable(Json("{not json")).is_null());
  EXPECT_TRUE(toTable(Json("")).is_null());
}

TEST(KeepTwoDecimalPlaces, RoundsHalfUpAndMapsNanToZero) {
  struct Case {
    double in;
    double out;
  } cases[] = {{0.125, 0.13}, {1.0 / 3.0, 0.33}, {0.5, 0.5}, {2.0 / 3.0, 0.67}, {0, 0}};
  // 0.125 is exact in binary, so it is a true tie: half up gives 0.13 where half to even would
  // give 0.12.
  for (const Case& c : cases) EXPECT_NEAR(keepTwoDecimalPlaces(c.in), c.out, 1e-9) << c.in;
  EXPECT_EQ(keepTwoDecimalPlaces(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(Shell, KeepsSmallNumbersAndWritesTenThousandsAbove) {
  EXPECT_EQ(shell(99999), Json(99999));
  EXPECT_TRUE(shell(99999).is_number());
  EXPECT_EQ(shell(100000), Json("10万"));
  // The quotient is cut, not rounded: 1999999 / 10000 is 199.9999 and must read 199, not 200.
  EXPECT_EQ(shell(1999999), Json("199万"));
  EXPECT_EQ(shell(123456), Json("12万"));
  EXPECT_EQ(shell(1e20), Json("10000000000000000万")) << "beyond every integer type";
  EXPECT_EQ(shell("12"), Json(0));
  EXPECT_EQ(shell(nullptr), Json(0));
  EXPECT_EQ(shell(true), Json(0));
}

TEST(Maximum, TheFirstOfEqualLargestWins) {
  // The position counts from 1: the first 7 sits at index 1 and is reported as 2.
  EXPECT_EQ(maximum({3, 7, 7, 1}), std::make_pair(2, 7.0));
  EXPECT_EQ(maximum({0, 0, 0, 0}), std::make_pair(1, 0.0));
  EXPECT_EQ(maximum({5}), std::make_pair(1, 5.0));
}

TEST(TimeFormat, DropsTheSecondsFraction) {
  EXPECT_EQ(timeFormat(1500), timeFormat(1000));
  // Only the length is compared, because the clock text depends on the time zone.
  EXPECT_EQ(timeFormat(1000).size(), std::string("2026-12-22 18:40").size());
}

// Moments a 32-bit time_t (32-bit Android and Linux) cannot hold keep their
// year; midsummer noon UTC is the same date in every time zone.
TEST(TimeFormat, KeepsTheYearBeyondWhatA32BitClockHolds) {
  const struct {
    std::int64_t ms;
    const char* date;
  } cases[] = {
      {2222164800000, "2040-06-01"},   // after January 2038
      {-2164363200000, "1901-06-01"},  // before December 1901
      {1717243200000, "2024-06-01"},   // within it
  };
  for (const auto& c : cases) EXPECT_EQ(timeFormat(c.ms).substr(0, 10), c.date) << c.ms;
}

TEST(Deepcopy, ACopyIsIndependentOfItsSource) {
  Json source = Json::parse(R"({"options": [{"title": "a"}]})");
  Json copy = deepcopy(source);
  // Writing through nested levels shows that the copy shares no inner array or object with source.
  copy["options"][0]["title"] = "b";
  EXPECT_EQ(source["options"][0]["title"], "a");
}

}  // namespace
}  // namespace tulva
