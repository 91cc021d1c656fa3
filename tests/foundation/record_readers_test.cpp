/*
 * Fixes the contract of the readers that pull fields out of JSON received from outside. A reader
 * takes a record and mostly a key, and reports a missing or mistyped field through an empty
 * result, a null pointer or false instead of an exception. The strict readers accept one JSON
 * type, while numeric and asText also convert.
 */
#include <gtest/gtest.h>

#include "foundation/tulva_record.h"

namespace tulva::rec {
namespace {

// Every reader is asked about every shape a network peer might send; none
// may throw, and each answers only for the type it promises.
TEST(RecordReaders, WrongTypesReadAsAbsentWithoutThrowing) {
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
    // The results are cast to void because this block is about exceptions alone; what the readers
    // return is checked elsewhere.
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
    // This holds for the shape with "7" as well, since number does not convert text.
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
  // numeric also reads text, but the whole text has to be a number: "10" gives 10, while "10x"
  // gives nothing rather than 10.
  EXPECT_EQ(numeric(record, "price"), 10);
  EXPECT_FALSE(numeric(record, "bad"));
  EXPECT_TRUE(isTrue(record, "flag"));
  EXPECT_FALSE(isTrue(record, "flagText"));
  EXPECT_FALSE(has(record, "gone"));
  EXPECT_TRUE(has(record, "title"));
  EXPECT_NE(object(record, "ads"), nullptr);
  // An array is not accepted as an object, so callers can tell the two containers apart by which
  // reader answers.
  EXPECT_EQ(object(record, "options"), nullptr);
  EXPECT_NE(list(record, "options"), nullptr);
  EXPECT_EQ(asText(record, "count"), "12");
  // A whole number stored as floating point loses its fraction, so 2.0 reads "2" and not "2.0".
  EXPECT_EQ(asText(record, "ratio"), "2");
  EXPECT_EQ(asText(record, "flag"), "true");
  EXPECT_FALSE(asText(record, "gone"));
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
