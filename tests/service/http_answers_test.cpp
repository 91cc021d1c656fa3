// What a client meets on the wire: every request gets an answer HTTP asks
// for, a HEAD's answer carries no body so the next one on the connection is
// read right, and a target in absolute form reaches its endpoint.
#include "raw_connection.h"
#include "service_suite.h"

namespace tulva::test {
namespace {

using namespace std::chrono_literals;
using HttpAnswers = ServiceSuite;

const std::string kRoomQuery = "/tulva/draw?platformId=100&roomId=200";

// All three requests go out in one send. If a HEAD's answer brought a body, those bytes would be
// taken for the start of the next answer, and the later reads would fail.
TEST_F(HttpAnswers, AHeadIsAnsweredWithoutItsBodyAndTheConnectionGoesOnRight) {
  RawConnection connection(service().port());
  ASSERT_TRUE(
      connection.send("HEAD /nowhere HTTP/1.1\r\nHost: h\r\n\r\n"
                      "HEAD " +
                      kRoomQuery +
                      " HTTP/1.1\r\nHost: h\r\n\r\n"
                      "GET " +
                      kRoomQuery + " HTTP/1.1\r\nHost: h\r\n\r\n"));
  // The reader has to be told that this answers a HEAD, because the head announces a length of 9
  // and no body follows.
  auto missing = connection.readResponse(5s, RawConnection::Answering::Head);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->http, 404);
  EXPECT_NE(missing->head.find("Content-Length: 9"), std::string::npos) << missing->head;
  auto head = connection.readResponse(5s, RawConnection::Answering::Head);
  ASSERT_TRUE(head) << "the second answer was not read as one";
  EXPECT_EQ(head->http, 200) << head->head;
  auto get = connection.readResponse(5s);
  ASSERT_TRUE(get);
  ASSERT_EQ(get->status(), 0) << get->body;
  // Both requests have the same target, so the GET's body gives the length that the earlier HEAD
  // should have announced.
  EXPECT_NE(head->head.find("Content-Length: " + std::to_string(get->body.size())),
            std::string::npos)
      << "a HEAD says the length its GET's body has";
  EXPECT_FALSE(connection.closedWithin(50ms)) << "nothing more was to come";
  // Bytes left over after three answers would mean that one of them was longer than it said.
  EXPECT_TRUE(connection.received().empty()) << connection.received();
}

TEST_F(HttpAnswers, RequestsHttpRefusesAreAnsweredAndClosed) {
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  // The oversized form is only declared: none of its 2000000 bytes are sent, so the 413 has to
  // come from the head alone. The oversized head is really sent, with a field value of 9000 bytes.
  const std::vector<Case> cases = {
      {"a request line that is not one", "GARBAGE\r\n\r\n", 400},
      {"a field without a colon", "GET / HTTP/1.1\r\nHost: h\r\nNoColon\r\n\r\n", 400},
      {"no Host", "GET " + kRoomQuery + " HTTP/1.1\r\n\r\n", 400},
      {"Host twice", "GET " + kRoomQuery + " HTTP/1.1\r\nHost: h\r\nHost: i\r\n\r\n", 400},
      {"a coding other than chunked",
       "POST /api/v2/get_watcher_info HTTP/1.1\r\nHost: h\r\n"
       "Transfer-Encoding: gzip\r\n\r\nxyz",
       400},
      {"a head beyond its limit",
       "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n", 431},
      {"a POST that says no length", "POST /api/v2/get_watcher_info HTTP/1.1\r\nHost: h\r\n\r\n",
       411},
      {"a form beyond its limit",
       "POST /api/v2/get_watcher_info HTTP/1.1\r\nHost: h\r\n"
       "Content-Length: 2000000\r\n\r\n",
       413},
      {"HTTP/2 spoken as HTTP/1", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
  };
  for (const auto& c : cases) {
    // Each case needs its own connection, since a refusal ends the one it came on.
    RawConnection connection(service().port());
    ASSERT_TRUE(connection.send(c.bytes)) << c.what;
    auto reply = connection.readResponse(5s);
    ASSERT_TRUE(reply) << c.what << ": no answer";
    EXPECT_EQ(reply->http, c.status) << c.what;
    // The answer must announce the close and the server must then carry it out. After a malformed
    // request there is no dependable place where the next one begins.
    EXPECT_NE(reply->head.find("Connection: close"), std::string::npos) << c.what;
    EXPECT_TRUE(connection.closedWithin(3s)) << c.what;
  }
}

TEST_F(HttpAnswers, AnAbsoluteTargetAfterAnEmptyLineReachesItsEndpoint) {
  RawConnection connection(service().port());
  // The leading empty line has to be skipped, and the scheme and authority set aside, before the
  // path can match the endpoint. The status inside the body shows that the endpoint itself
  // answered.
  ASSERT_TRUE(connection.send("\r\nGET http://example.com:8300" + kRoomQuery +
                              " HTTP/1.1\r\nHost: example.com:8300\r\n\r\n"));
  auto reply = connection.readResponse(5s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->http, 200);
  EXPECT_EQ(reply->status(), 0) << reply->body;
}

}  // namespace
}  // namespace tulva::test
