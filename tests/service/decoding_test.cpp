// Form decoding and token digests, tested on their own because every endpoint
// depends on them (the draw has its own file, draw_test.cpp).
#include <gtest/gtest.h>

#include "database.h"
#include "form.h"
#include "secure_random.h"
#include "sha256.h"

namespace tulva::service {
namespace {

// Calls the decoding, addressing and token helpers directly, with no service process running.
// Parsers answer broken input with an empty result, so the tests check that there is a value
// before they read it. A form keeps its fields so that the first value of a key is the one read,
// and merging a query into a body relies on that rule. The digest and random-token tests compare
// against fixed values and shapes.
TEST(FormDecoding, DecodesPercentEncodingAndPlusSigns) {
  auto form =
      Form::parse("title=%E6%8A%95%E7%A5%A8+1&options=%5B%7B%22title%22%3A%22a%22%7D%5D&empty=");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->get("title"), "投票 1");
  EXPECT_EQ(form->get("options"), R"([{"title":"a"}])");
  EXPECT_EQ(form->get("empty"), "");
  EXPECT_FALSE(form->nonEmpty("empty"));
  EXPECT_FALSE(form->has("missing"));
}

// The shared SQL's parameters as libpq numbers them; quoted text stays as written.
TEST(SqlParameters, AreRenumberedOutsideQuotesOnly) {
  // ?12 must become $12 as a whole, not $1 followed by a 2. Text in single or double quotes is
  // left alone, the doubled quote in 'it''s ?1' does not end the string, and a question mark
  // without a number stays.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT uid FROM t WHERE a = ?1 AND b = ?12", "SELECT uid FROM t WHERE a = $1 AND b = $12"},
      {"SELECT '?1', \"x?2\" FROM t WHERE c = ?3", "SELECT '?1', \"x?2\" FROM t WHERE c = $3"},
      {"SELECT 'it''s ?1' WHERE d = ?1", "SELECT 'it''s ?1' WHERE d = $1"},
      {"SELECT ? FROM t", "SELECT ? FROM t"},
  };
  for (const auto& [shared, libpq] : cases) EXPECT_EQ(numberedToDollar(shared), libpq) << shared;
}

TEST(DatabaseAddress, NamesOneOfTheTwoBackends) {
  auto file = DatabaseAddress::parse("sqlite:/var/lib/tulva/tulva.db");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, DatabaseAddress::Kind::Sqlite);
  // The sqlite: prefix is cut off to leave a file path, while a PostgreSQL address is kept whole,
  // scheme included.
  EXPECT_EQ(file->location, "/var/lib/tulva/tulva.db");
  auto server = DatabaseAddress::parse("postgresql://tulva@db:5432/tulva");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->kind, DatabaseAddress::Kind::Postgres);
  EXPECT_EQ(server->location, "postgresql://tulva@db:5432/tulva");
  // Refused are an empty address, a prefix with no path, a bare file name, an unknown scheme and a
  // scheme with one slash instead of two.
  for (const char* other : {"", "sqlite:", "tulva.db", "mysql://db/x", "postgresql:/x"}) {
    EXPECT_FALSE(DatabaseAddress::parse(other)) << other;
  }
}

TEST(FormDecoding, RefusesBrokenEscapes) {
  // An escape needs two hex digits: the cases end too early, after no digit or after one, or use
  // letters outside a to f. The last one breaks in the key instead of the value.
  for (const char* text : {"a=%", "a=%4", "a=%zz", "%G1=1"}) {
    EXPECT_FALSE(Form::parse(text)) << text;
  }
}

TEST(FormDecoding, FirstValueOfARepeatedKeyWins) {
  // Other keys stand between the three uids, so the rule has to hold for repeats that are not
  // neighbours.
  auto form = Form::parse("uid=watcher1&b=1&uid=streamer1&a=2&uid=x");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->get("uid"), "watcher1");
  EXPECT_EQ(form->get("a"), "2");
  EXPECT_EQ(form->get("b"), "1");
  EXPECT_FALSE(form->has("c"));
}

// A body's fields win over the query's; the query adds what the body lacks.
TEST(FormDecoding, MergingKeepsTheFormsOwnValues) {
  auto body = Form::parse("uid=watcher1&roomId=200&z=last");
  auto query = Form::parse("uid=streamer1&a=first&platformId=100&zz=after");
  ASSERT_TRUE(body && query);
  // uid is in both forms and keeps the body's value. The query's other keys sort before, between
  // and after the body's, so lookup must work wherever a merged key lands.
  body->merge(*query);
  EXPECT_EQ(body->get("uid"), "watcher1");
  for (const auto& [key, value] : {std::pair{"roomId", "200"},
                                   {"z", "last"},
                                   {"a", "first"},
                                   {"platformId", "100"},
                                   {"zz", "after"}}) {
    EXPECT_EQ(body->get(key), value) << key;
  }
  // set does not replace a value that is already there: a came in from the query as "first" and
  // still reads so, while b was absent and becomes readable.
  body->set("a", "second");
  body->set("b", "new");
  EXPECT_EQ(body->get("a"), "first");
  EXPECT_EQ(body->get("b"), "new");
}

TEST(FormDecoding, IntegersAreWholeDecimalNumbersOnly) {
  struct Case {
    const char* text;
    std::optional<long long> value;
  };
  // A fraction passes if it is all zeros, so 10.0 is 10 but 1.5 is nothing, and digits are needed
  // on both sides of the point. The long row of nines lies beyond the long long maximum of
  // 9223372036854775807 and is refused, not clamped.
  for (const Case& c : {Case{"7", 7}, Case{"007", 7}, Case{"-3", -3}, Case{"+4", 4},
                        Case{"1.5", std::nullopt}, Case{"10.0", 10}, Case{"3.", std::nullopt},
                        Case{".0", std::nullopt}, Case{"", std::nullopt}, Case{"1e3", std::nullopt},
                        Case{"99999999999999999999", std::nullopt}, Case{" 1", std::nullopt}}) {
    EXPECT_EQ(parseInteger(c.text), c.value) << c.text;
  }
}

TEST(MultipartDecoding, FindsTheNamedPartByteForByte) {
  // The length is given because the payload holds a NUL byte. It also holds a line break followed
  // by two dashes, which looks like the start of a delimiter but does not go on with the boundary.
  std::string payload("\x89PNG\r\n\x1a\n\0\r\n--notboundary", 23);
  // Another part comes first, so the part must be chosen by its name and not by its place.
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
      "Content-Type: image/png\r\n\r\n" +
      payload + "\r\n--XyZ--\r\n";
  auto part = multipartPart(body, "multipart/form-data; boundary=XyZ", "file");
  ASSERT_TRUE(part);
  EXPECT_EQ(*part, payload);
  // A name that is not there, a content type without a boundary and a body that breaks off inside
  // a part all give no value.
  EXPECT_FALSE(multipartPart(body, "multipart/form-data; boundary=XyZ", "absent"));
  EXPECT_FALSE(multipartPart(body, "multipart/form-data", "file"));
  EXPECT_FALSE(multipartPart("--XyZ\r\ntruncated", "multipart/form-data; boundary=XyZ", "file"));
}

TEST(TokenDigest, MatchesTheStandardTestVectors) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first block's padding.
  EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // 1000 bytes are 15 full blocks of 64 and 40 bytes over, so the state has to carry across many
  // blocks. The first 16 hex digits are compared.
  EXPECT_EQ(sha256Hex(std::string(1000, 'a')).substr(0, 16), "41edece42d63e8d9");
}

TEST(RandomTokens, AreHexOfTheAskedLengthAndDiffer) {
  auto a = randomHex(24);
  auto b = randomHex(24);
  // The argument counts random bytes, and each becomes two hex digits: 24 bytes give 48.
  EXPECT_EQ(a.size(), 48u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace tulva::service
