// The server's reading of requests, on its own: where a request ends must be
// beyond doubt, because a client that can make it ambiguous can slip a second
// request past whatever sits in front of the service; and what HTTP asks to
// be answered is answered, never met with a closed connection.
#include <gtest/gtest.h>

#include "framing.h"
#include "http_request_parser.h"

namespace tulva::test {
namespace {

namespace http1 = tulva::service::http1;

// Each entry in fields must bring its own CRLF; the last CRLF added here is the empty line that
// ends the head. Host is always written, so a case that passes another Host field tests
// repetition, and a case without Host has to spell out its whole wire.
std::string request(const std::string& fields, const std::string& line = "POST /x HTTP/1.1") {
  return line + "\r\nHost: h\r\n" + fields + "\r\n";
}

// The reading of `wire` whole, after checking that every way of cutting it
// in two reads the same.
Framing framedHoweverCut(const std::string& wire, std::uint64_t bodyLimit = 1 << 20) {
  // The empty list of cuts gives the reading that the others are held against. The default limit,
  // 1 << 20, allows 1048576 bytes of body.
  const Framing whole = frame(wire, {}, bodyLimit);
  // Cuts run from 1 to size - 1, so both pieces hold at least one byte, and some cut falls between
  // a CR and its LF or inside a number. The wire is framed again for each cut, so a much longer
  // case makes the test slower by far more than its length.
  for (size_t cut = 1; cut < wire.size(); ++cut) {
    // This has to be EXPECT: a gtest ASSERT returns without a value, which does not compile in a
    // function that returns Framing. It also lets one run list all the cuts that differ.
    EXPECT_EQ(frame(wire, {cut}, bodyLimit), whole) << "cut at " << cut;
  }
  return whole;
}

// Each wire must be refused with its own status and without handing over a request, however it is
// cut. A new case needs a wire that is wrong in one way only, or the status no longer tells which
// rule refused it.
TEST(RequestHeads, ThatHttpAsksToRefuseAreAnsweredWithTheirStatus) {
  struct Case {
    const char* what;
    std::string wire;
    int status;
  };
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number can hold, so a parser
  // that wraps would read it as 0. The 411 case is the plain default request: a POST with neither
  // a length nor chunks, while the same head with GET is complete.
  const std::vector<Case> cases = {
      {"a length beside chunks",
       request("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n", 400},
      {"two lengths that differ", request("Content-Length: 5\r\nContent-Length: 6\r\n"), 400},
      {"a list of lengths that differ", request("Content-Length: 5, 6\r\n"), 400},
      {"a negative length", request("Content-Length: -1\r\n"), 400},
      {"a length beyond 64 bits", request("Content-Length: 18446744073709551616\r\n"), 400},
      {"a coding other than chunked last", request("Transfer-Encoding: chunked, gzip\r\n"), 400},
      {"a coding without chunked", request("Transfer-Encoding: gzip\r\n"), 400},
      {"chunked twice", request("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"),
       400},
      {"a bare line feed in a field", request("X-A: 1\nContent-Length: 5\r\n"), 400},
      {"a space before the colon", request("Content-Length : 5\r\n"), 400},
      {"a control byte in a method", request("", "P\x01ST /x HTTP/1.1"), 400},
      {"no target", request("", "GET  HTTP/1.1"), 400},
      {"a target that is neither a path nor an address", request("", "GET x/y HTTP/1.1"), 400},
      {"an address without a host", request("", "GET http:///x HTTP/1.1"), 400},
      {"no Host in HTTP/1.1", "GET /x HTTP/1.1\r\n\r\n", 400},
      {"Host twice", request("Host: other\r\n", "GET /x HTTP/1.1"), 400},
      {"Host twice in HTTP/1.0", request("Host: other\r\n", "GET /x HTTP/1.0"), 400},
      {"an unknown version", request("", "GET /x HTTP/2.0"), 505},
      {"a POST that says no length", request(""), 411},
      {"a head beyond its limit", request("X-Big: " + std::string(http1::kHeadLimit, 'h') + "\r\n"),
       431},
      {"empty lines beyond a head's limit",
       [] {
         // Two bytes are added until the text is longer than the limit, so it ends one or two
         // bytes past it. No request line ever comes, which shows that skipped empty lines count
         // towards the head.
         std::string lines;
         while (lines.size() <= http1::kHeadLimit) lines += "\r\n";
         return lines;
       }(),
       431},
      {"a bare line feed before a request", "\n" + request("", "GET /x HTTP/1.1"), 400},
      {"a body beyond its limit", request("Content-Length: 17\r\n") + std::string(17, 'b'), 413},
      {"chunks beyond the limit together",
       request("Transfer-Encoding: chunked\r\n") + "8\r\n12345678\r\n9\r\n123456789\r\n0\r\n\r\n",
       413},
      {"a chunk size that is not hexadecimal", request("Transfer-Encoding: chunked\r\n") + "zz\r\n",
       400},
      {"chunk data longer than its size",
       request("Transfer-Encoding: chunked\r\n") + "2\r\nhello\r\n0\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    // The limit of 16 is chosen for the two 413 cases. A length of 17 is one byte over, and the
    // chunks of 8 and 9 bytes each fit alone but make 17 together, so the sum has to be checked
    // and not the single chunk.
    const Framing framing = framedHoweverCut(c.wire, 16);
    EXPECT_EQ(framing.end, Framing::End::Refused) << c.what;
    EXPECT_EQ(framing.status, c.status) << c.what;
    // A refused wire must not yield its request first and the error afterwards, since by then the
    // request could have been acted on.
    EXPECT_TRUE(framing.requests.empty()) << c.what;
  }
}

TEST(RequestHeads, SayWhereEachRequestEndsAndWhetherTheConnectionStays) {
  using End = Framing::End;
  struct Case {
    const char* what;
    std::string wire;
    // The values are the method, the target, the decoded body and whether the connection stays
    // open after that request.
    std::vector<FramedRequest> requests;
    End end;
  };
  // In the chunked case the sizes 5, 1 and 005 bring "hello", a space and "world", which join to
  // "hello world"; the extension and the trailer leave no trace. Where the connection closes, the
  // GET for /y that follows must not appear in the list. The last case holds 2 of its 3 body
  // bytes, so nothing is reported yet.
  const std::vector<Case> cases = {
      {"a length, then the next request",
       request("Content-Length: 3\r\n") + "abc" + request("", "GET /n?q=1 HTTP/1.1"),
       {{"POST", "/x", "abc", true}, {"GET", "/n?q=1", "", true}},
       End::Idle},
      {"a list of one length",
       request("Content-Length: 2, 2\r\nContent-Length: 2\r\n") + "ab",
       {{"POST", "/x", "ab", true}},
       End::Idle},
      {"chunks with extensions and a trailer",
       request("Transfer-Encoding: gzip, Chunked\r\n") +
           "5;name=value\r\nhello\r\n1\r\n \r\n005\r\nworld\r\n0\r\nTrailer: x\r\n\r\n",
       {{"POST", "/x", "hello world", true}},
       End::Idle},
      {"HTTP/1.1 asking to close stops there",
       request("Connection: Upgrade, close\r\n", "GET /x HTTP/1.1") +
           request("", "GET /y HTTP/1.1"),
       {{"GET", "/x", "", false}},
       End::Closed},
      {"HTTP/1.0, also when it asks to keep alive",
       "GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       {{"GET", "/x", "", false}},
       End::Closed},
      {"empty lines before a request and after a body",
       "\r\n\r\n" + request("Content-Length: 1\r\n") + "a\r\n" + request("", "GET /y HTTP/1.1"),
       {{"POST", "/x", "a", true}, {"GET", "/y", "", true}},
       End::Idle},
      {"an absolute-form target",
       request("", "GET HTTP://example.com:80/a/b?c=d HTTP/1.1"),
       {{"GET", "/a/b?c=d", "", true}},
       End::Idle},
      {"an absolute-form target naming the root",
       request("", "HEAD https://example.com HTTP/1.1"),
       {{"HEAD", "/", "", true}},
       End::Idle},
      {"a head still arriving", request("Content-Length: 3\r\n") + "ab", {}, End::Incomplete},
  };
  for (const auto& c : cases) {
    // The default body limit is far above these bodies, so it plays no part here.
    const Framing framing = framedHoweverCut(c.wire);
    EXPECT_EQ(framing.requests, c.requests) << c.what;
    EXPECT_EQ(framing.end, c.end) << c.what;
  }
}

TEST(RequestHeads, KeepTheFirstOfRepeatedFieldsAndSayWhatAHeadAsks) {
  // The spaces around the first Authorization value and the changed case of the names are
  // deliberate: the value must come out trimmed and the names must match in any case. The four
  // body bytes that the length announces are left out, because a head must be readable before its
  // body.
  const std::string wire = request(
      "Authorization:  Session first \r\nauthorization: Session second\r\n"
      "X-Admin-Key: key\r\nContent-Type: text/plain\r\nContent-Type: other\r\n"
      "EXPECT: 100-Continue\r\nContent-Length: 4\r\n",
      "POST /api/x?a=1&b=%20 HTTP/1.1");
  http1::RequestReader reader;
  size_t used = 0;
  // The checks below mean something only once a whole head was read, hence ASSERT.
  ASSERT_EQ(reader.feed(wire, used), http1::Parse::Head);
  EXPECT_EQ(used, wire.size());
  const auto& head = reader.head();
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.path, "/api/x");
  // The query loses its question mark but keeps its percent-encoding, so decoding is left to
  // whoever reads the fields.
  EXPECT_EQ(head.query, "a=1&b=%20");
  EXPECT_EQ(head.authorization, "Session first");
  EXPECT_EQ(head.adminKey, "key");
  EXPECT_EQ(head.contentType, "text/plain");
  EXPECT_TRUE(head.expectContinue);
  EXPECT_EQ(head.contentLength, 4u);
  EXPECT_FALSE(head.headOnly);

  http1::RequestReader headOnly;
  ASSERT_EQ(headOnly.feed(request("", "HEAD /x HTTP/1.1"), used), http1::Parse::Head);
  EXPECT_TRUE(headOnly.head().headOnly);
}

// The heads are compared as whole strings, so a new, renamed or reordered field fails here.
TEST(ResponseHeads, CarryTheLengthTheTypeAsMeantAndSayWhenTheConnectionCloses) {
  std::string kept;
  http1::appendResponseHead(kept, 200, "application/json", 17, true);
  EXPECT_EQ(kept,
            "HTTP/1.1 200 OK\r\nServer: tulva-service\r\nContent-Type: application/json\r\n"
            "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n"
            "Content-Length: 17\r\n\r\n");
  std::string closing;
  // With the last argument false a Connection: close field appears, and a length of 0 is still
  // written out so that the client knows no body follows.
  http1::appendResponseHead(closing, 431, "text/plain; charset=utf-8", 0, false);
  EXPECT_EQ(closing,
            "HTTP/1.1 431 Request Header Fields Too Large\r\nServer: tulva-service\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace tulva::test
