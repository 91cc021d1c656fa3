// The server's reading of requests, on its own: where a request ends must be
// beyond doubt, because a client that can make it ambiguous can slip a second
// request past whatever sits in front of the service.
#include <gtest/gtest.h>

#include "http_request_parser.h"

namespace tulva::service::http1 {
namespace {

// Feeds literal bytes to parseHead and ChunkedBody::feed and checks both the verdict and what was
// read, then compares the output of appendResponseHead byte for byte. The heads come from
// request(), which puts the request line first and the closing blank line last, so each field
// passed in must bring its own CRLF. The verdicts steer a connection: Incomplete asks for more
// bytes, Done says where the next request begins, and Malformed and TooLarge refuse the input.
std::string request(const std::string& fields, const std::string& line = "POST /x HTTP/1.1") {
  return line + "\r\n" + fields + "\r\n";
}

TEST(RequestHeads, ThatLeaveWhereTheRequestEndsInDoubtAreMalformed) {
  struct Case {
    const char* what;
    std::string head;
  };
  // Two readers that resolved one of these heads differently would cut the stream in different
  // places, so the parser must refuse and not pick a reading. The length beyond 64 bits is 2^64,
  // one more than a uint64_t can hold.
  const std::vector<Case> cases = {
      {"a length beside chunks", request("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n")},
      {"chunks beside a length", request("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n")},
      {"two lengths that differ", request("Content-Length: 5\r\nContent-Length: 6\r\n")},
      {"a list of lengths that differ", request("Content-Length: 5, 6\r\n")},
      {"a negative length", request("Content-Length: -1\r\n")},
      {"an empty length", request("Content-Length: \r\n")},
      {"a length with a space inside", request("Content-Length: 1 2\r\n")},
      {"a length beyond 64 bits", request("Content-Length: 18446744073709551616\r\n")},
      {"a coding other than chunked last", request("Transfer-Encoding: chunked, gzip\r\n")},
      {"chunked twice", request("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n")},
      {"a folded line", request("X-A: 1\r\n folded\r\n")},
      {"a bare line feed in a field", request("X-A: 1\nContent-Length: 5\r\n")},
      {"a field without a colon", request("Content-Length 5\r\n")},
      {"a space before the colon", request("Content-Length : 5\r\n")},
      {"a control byte in a method", request("", "P\x01ST /x HTTP/1.1")},
      {"no method", request("", " /x HTTP/1.1")},
      {"no target", request("", "GET  HTTP/1.1")},
      {"an unknown version", request("", "GET /x HTTP/2.0")},
      {"no version", request("", "GET /x")},
  };
  for (const auto& c : cases) {
    // A fresh head for each case keeps values of an earlier parse from leaking into the next.
    RequestHead head;
    EXPECT_EQ(parseHead(c.head, head), Parse::Malformed) << c.what;
  }
}

TEST(RequestHeads, SayHowLongTheBodyIsAndWhetherTheConnectionStays) {
  struct Case {
    const char* what;
    std::string head;
    // An empty optional means that no length was given, which differs from a length of 0. Chunked
    // bodies leave it empty too.
    std::optional<std::uint64_t> length;
    bool chunked;
    bool keepAlive;
  };
  // HTTP/1.1 stays open unless close is among the Connection values, while HTTP/1.0 closes unless
  // it asks for keep-alive. Repeated lengths that agree, as 7, 7 and 7 do, count as one. Field
  // names and codings match in either case, and chunked need only be the last coding.
  const std::vector<Case> cases = {
      {"no body", request(""), std::nullopt, false, true},
      {"a length", request("content-length: 12\r\n"), 12, false, true},
      {"a list of one length", request("Content-Length: 7, 7\r\nContent-Length: 7\r\n"), 7, false,
       true},
      {"chunks after another coding", request("Transfer-Encoding: gzip, Chunked\r\n"), std::nullopt,
       true, true},
      {"HTTP/1.1 asking to close", request("Connection: Upgrade, close\r\n"), std::nullopt, false,
       false},
      {"HTTP/1.0", request("", "GET /x HTTP/1.0"), std::nullopt, false, false},
      {"HTTP/1.0 kept alive", request("Connection: keep-alive\r\n", "GET /x HTTP/1.0"),
       std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    RequestHead head;
    // The checks below mean something only for a head that was parsed to its end, so another
    // verdict stops the test here.
    ASSERT_EQ(parseHead(c.head, head), Parse::Done) << c.what;
    EXPECT_EQ(head.contentLength, c.length) << c.what;
    EXPECT_EQ(head.chunked, c.chunked) << c.what;
    EXPECT_EQ(head.keepAlive, c.keepAlive) << c.what;
  }
}

TEST(RequestHeads, KeepTheFirstOfRepeatedFieldsAndWhatFollowsTheHead) {
  // The repeated names differ in case, and the first value has spaces on both sides, so this
  // checks matching, trimming and which one wins at once.
  const std::string head = request(
      "Authorization:  Session first \r\nauthorization: Session second\r\n"
      "X-Admin-Key: key\r\nContent-Type: text/plain\r\nContent-Type: other\r\n"
      "EXPECT: 100-Continue\r\n",
      "GET /api/x?a=1&b=%20 HTTP/1.1");
  const std::string pipelined = head + "GET /next HTTP/1.1\r\n\r\n";
  RequestHead parsed;
  ASSERT_EQ(parseHead(pipelined, parsed), Parse::Done);
  EXPECT_EQ(parsed.method, "GET");
  EXPECT_EQ(parsed.target, "/api/x?a=1&b=%20");
  EXPECT_EQ(parsed.authorization, "Session first");
  EXPECT_EQ(parsed.adminKey, "key");
  EXPECT_EQ(parsed.contentType, "text/plain");
  EXPECT_TRUE(parsed.expectContinue);
  // The size must stop at the blank line, because the caller starts reading the pipelined request
  // from there.
  EXPECT_EQ(parsed.size, head.size());

  // Cuts the head at each length from 0 to one byte short. A slow client can stop at any of them,
  // so none may be taken for an error or for a finished head.
  for (size_t cut = 0; cut < head.size(); ++cut) {
    EXPECT_EQ(parseHead(head.substr(0, cut), parsed), Parse::Incomplete) << cut;
  }
  // The field value alone fills kHeadLimit bytes, so the whole head is certain to be over it.
  const std::string huge = request("X-Big: " + std::string(kHeadLimit, 'h') + "\r\n");
  EXPECT_EQ(parseHead(huge, parsed), Parse::TooLarge);
  // One byte under the limit and with no blank line yet, the head could still end in time, so the
  // parser keeps waiting.
  EXPECT_EQ(parseHead(huge.substr(0, kHeadLimit - 1), parsed), Parse::Incomplete);
}

TEST(ChunkedBodies, DecodeHoweverTheBytesArrive) {
  // The chunks carry 5, 1 and 5 bytes, eleven in all. On the way they cover an extension after the
  // size, a chunk holding just a space, a size with leading zeros and a trailer field.
  const std::string wire =
      "5;name=value\r\nhello\r\n1\r\n \r\n005\r\nworld\r\n0\r\nTrailer: x\r\n\r\nGET /next";
  const size_t end = wire.find("GET /next");
  for (size_t step : {size_t(1), size_t(3), wire.size()}) {
    ChunkedBody chunks(1 << 20);
    std::string body;
    size_t at = 0;
    size_t held = 0;  // bytes received and not yet used, as a connection keeps them
    Parse result = Parse::Incomplete;
    // Ends on a verdict, or once the last byte of the wire has been offered without one.
    while (result == Parse::Incomplete && at + held < wire.size()) {
      // Offers the bytes left unused last time plus up to step new ones. With a step of 3, a first
      // feed of "5;n" that uses nothing is followed by one of "5;name".
      held = std::min(held + step, wire.size() - at);
      size_t used = 0;
      result = chunks.feed(std::string_view(wire).substr(at, held), body, used);
      at += used;
      held -= used;
    }
    EXPECT_EQ(result, Parse::Done) << step;
    EXPECT_EQ(body, "hello world") << step;
    EXPECT_EQ(at, end) << "what follows the body is the next request's";
  }
}

TEST(ChunkedBodies, RefuseBadSizesAndDataBeyondTheLimit) {
  struct Case {
    const char* what;
    std::string wire;
    Parse expected;
  };
  // The limit below is 16 bytes. Sizes are hexadecimal, so "11" means 17 and is refused at the
  // size line, before its data arrives; 8 and 9 each fit but make 17 together. Eighteen f digits
  // would need 72 bits.
  const std::vector<Case> cases = {
      {"a size that is not hexadecimal", "zz\r\n", Parse::Malformed},
      {"a size beyond 64 bits", "ffffffffffffffffff\r\n", Parse::Malformed},
      {"a negative size", "-1\r\n", Parse::Malformed},
      {"something after the size", "5 x\r\nhello\r\n", Parse::Malformed},
      {"data longer than its size", "2\r\nhello\r\n", Parse::Malformed},
      {"a chunk beyond the limit", "11\r\n", Parse::TooLarge},
      {"chunks beyond the limit together", "8\r\n12345678\r\n9\r\n", Parse::TooLarge},
      {"a size line that never ends", std::string(kHeadLimit, '1'), Parse::Malformed},
      {"a trailer line that is not a field", "0\r\nnot a field\r\n\r\n", Parse::Malformed},
  };
  for (const auto& c : cases) {
    ChunkedBody chunks(16);
    std::string body;
    size_t used = 0;
    EXPECT_EQ(chunks.feed(c.wire, body, used), c.expected) << c.what;
  }
}

TEST(ResponseHeads, CarryTheLengthAndSayWhenTheConnectionCloses) {
  std::string kept;
  // A connection that stays open gets no Connection field, since that is the default in HTTP/1.1.
  appendResponseHead(kept, 200, "application/json", 17, true);
  EXPECT_EQ(kept,
            "HTTP/1.1 200 OK\r\nServer: tulva-service\r\nContent-Type: application/json\r\n"
            "Cache-Control: no-store\r\nContent-Length: 17\r\n\r\n");
  std::string closing;
  // The length is written even when it is 0, so the client knows that no body follows.
  appendResponseHead(closing, 413, "text/plain; charset=utf-8", 0, false);
  EXPECT_EQ(closing,
            "HTTP/1.1 413 Payload Too Large\r\nServer: tulva-service\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
            "Connection: close\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace tulva::service::http1
