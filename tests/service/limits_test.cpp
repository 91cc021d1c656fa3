// The service under abuse: out of file descriptors, large bodies from callers
// who may not send them, more connections than it serves at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "raw_connection.h"
#include "service_suite.h"

namespace tulva::test {
namespace {

using namespace std::chrono_literals;

// Gives the request as plain bytes, so that a test can send it whole, in pieces or not to the end.
// The length is taken from the body, which goes out as given, and an empty session leaves the
// Authorization field out.
std::string postRequest(const std::string& target, const std::string& body,
                        const std::string& session, bool keepAlive = true) {
  std::ostringstream out;
  out << "POST " << target << " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      << "Content-Type: application/x-www-form-urlencoded\r\n"
      << "Content-Length: " << body.size() << "\r\n";
  if (!session.empty()) out << "Authorization: Session " << session << "\r\n";
  if (!keepAlive) out << "Connection: close\r\n";
  out << "\r\n" << body;
  return out.str();
}

// The header of a picture upload whose body of `length` bytes follows later.
std::string uploadHeader(const std::string& token, const std::string& session, size_t length) {
  // The token goes into the query because the service has to judge the upload before it has any of
  // the body. The length is only announced; a test decides whether such a body ever follows.
  std::ostringstream out;
  out << "POST /api/streamer/upload_image?streamer_token=" << percentEncode(token)
      << " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=B0undary\r\n"
      << "Content-Length: " << length << "\r\n";
  if (!session.empty()) out << "Authorization: Session " << session << "\r\n";
  out << "\r\n";
  return out.str();
}

// The boundary must be the same as in the header above. The eight bytes of the PNG signature are
// wrapped in a std::string because two literals cannot be joined with a plus.
std::string uploadBody() {
  return "--B0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.png\"\r\n"
         "Content-Type: image/png\r\n\r\n" +
         std::string("\x89PNG\r\n\x1a\n", 8) + "rest\r\n--B0undary--\r\n";
}

// Counts the entries that Linux shows for the process under /proc. The descriptor used for reading
// that directory belongs to the test and not to the service, so it does not distort the number.
size_t openDescriptors(pid_t pid) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

// User and system time the process has used, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The second field is the program's name in parentheses and may itself hold spaces or
  // parentheses. Starting two characters after the last one that closes lands on the third field,
  // whatever the name is.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  // Skipping fields 3 to 13 leaves the stream at 14 and 15, the user and system time.
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  // The kernel gives clock ticks; at 100 ticks a second, 30 of them are 0.3 seconds.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Each test starts its own service, because the limits are options of the command line and differ
// from test to test.
class Limits : public ::testing::Test {
 protected:
  // This must run before anything else in a test: until then service_ is null and the helpers
  // below would go through it. The development option is added for login, and the demo data for
  // its users and rooms.
  void start(std::vector<std::string> extra) {
    broker_.start();
    extra.insert(extra.end(), {"--dev", "--seed", "demo"});
    service_ = std::make_unique<ServiceProcess>(broker_, extra);
    service_->start();
  }
  HttpClient http() { return service_->client(); }
  std::string login(const std::string& uid) {
    return http().post("/dev/login", {{"uid", uid}}).data()["session"];
  }
  std::string streamerToken(const std::string& session) {
    return http()
        .post("/api/streamer/hy_config",
              {{"platformId", "100"}, {"uid", "streamer1"}, {"roomId", "200"}}, session)
        .data()["streamerToken"];
  }

  // Members are destroyed in reverse order, so the service goes before the broker it uses.
  Broker broker_;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(Limits, OutOfDescriptorsTheServiceIdlesRecoversAndListsNoTagWithoutItsDocument) {
  start({});
  const pid_t pid = service_->pid();
  std::string session = login("streamer1");
  std::string token = streamerToken(session);
  // This connection is opened while descriptors are still free, so the streamer can go on talking
  // to the service when no new connection gets in.
  RawConnection streamer(service_->port());
  ASSERT_TRUE(streamer.send(
      postRequest("/api/streamer/hy_tag/get_list_online", "streamer_token=" + token, session)));
  // An answer proves that the service has accepted the connection and not just that it waits in
  // the listen queue.
  ASSERT_TRUE(streamer.readResponse(5s)) << "the streamer's connection was not served";

  // Leave the service a few descriptors and take them with idle connections;
  // more wait in the listen queue.
  rlimit original{};
  // With a null new limit, prlimit only reads the old one.
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &original), 0);
  rlimit lowered = original;
  // The soft limit becomes the present count plus 4, for example 24 when 20 are open. The hard
  // limit stays, so the soft one can be raised again at the end.
  lowered.rlim_cur = openDescriptors(pid) + 4;
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr), 0);
  std::vector<std::unique_ptr<RawConnection>> hogs;
  // With four descriptors left, 24 connections are far more than can be accepted. The kernel still
  // completes the others in the listen queue.
  for (int i = 0; i < 24; ++i) hogs.push_back(std::make_unique<RawConnection>(service_->port()));
  // Accepting takes a moment, so this polls for up to 100 * 20 ms, about two seconds.
  for (int i = 0; i < 100 && openDescriptors(pid) < lowered.rlim_cur; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(openDescriptors(pid), lowered.rlim_cur) << "the descriptors were never exhausted";

  // Waiting for a descriptor costs next to no processor time.
  double before = cpuSeconds(pid);
  std::this_thread::sleep_for(1s);
  // A loop that keeps retrying accept would use close to the whole second; 0.3 leaves room for
  // ordinary work.
  EXPECT_LT(cpuSeconds(pid) - before, 0.3) << "the accept loop spins";

  // A tag published now cannot have its document written.
  ASSERT_TRUE(streamer.send(
      postRequest("/api/streamer/hy_tag/post_specific",
                  "streamer_token=" + token +
                      "&ads=" + service_->seed()["resources"]["vote"].get<std::string>(),
                  session)));
  auto published = streamer.readResponse(10s);
  ASSERT_TRUE(published) << "the publish got no answer";
  // Both outcomes are allowed, a stored tag or a refusal. What is checked later is that the list
  // agrees with the answer the streamer got.
  const bool stored = published->status() == 0;
  const std::string tagId = stored ? published->data()["_id"].get<std::string>() : "";

  // Destroying the connections closes them, which gives the service its descriptors back.
  hogs.clear();
  Reply answered;
  // Recovery may take a little, so up to 50 tries are made with 100 ms between them.
  for (int i = 0; i < 50 && answered.status() != 0; ++i) {
    answered = http().post("/api/v2/get_watcher_info", {{"platformId", "100"}, {"roomId", "200"}});
    if (answered.status() != 0) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(answered.status(), 0) << "the service did not answer again: " << answered.body;

  Reply listed =
      http().post("/api/v2/hy_streamer_tag/get_list", {{"streamer_id", "streamer1"}}, session);
  ASSERT_EQ(listed.status(), 0) << listed.body;
  // One document if the publish was confirmed, none if it was refused; a tag that was refused but
  // listed fails here just like one that was confirmed and lost.
  EXPECT_EQ(listed.data()["cdn"].size(), stored ? 1u : 0u) << published->body;
  for (const auto& address : listed.data()["cdn"]) {
    std::string url = address.get<std::string>();
    Reply document = http().get(url.substr(url.find("/cdn/")));
    ASSERT_EQ(document.http, 200) << "a listed tag without its document: " << url;
    EXPECT_EQ(document.envelope.value("_id", ""), tagId);
    // Watchers read this document, so the answer to a riddle must not be in it.
    EXPECT_FALSE(document.envelope["ads"].contains("riddleAnswer"));
  }
  prlimit(pid, RLIMIT_NOFILE, &original, nullptr);
}

TEST_F(Limits, AnUploadIsRefusedFromItsHeaderBeforeItsBodyIsSent) {
  // With a single upload slot, two uploads are enough to reach the limit.
  start({"--max-uploads", "1"});
  std::string streamer = login("streamer1");
  std::string token = streamerToken(streamer);
  struct Case {
    const char* who;
    std::string session;
    std::string token;
    int status;
  };
  const std::vector<Case> refused = {
      {"nobody", "", token, 401},
      {"a watcher with the streamer's token", login("watcher1"), token, 403},
      {"the streamer with a forged token", streamer, "forged", 403},
  };
  for (const auto& c : refused) {
    RawConnection connection(service_->port());
    // Eight million bytes are announced and none are sent, so a reply can come from the header
    // alone.
    ASSERT_TRUE(connection.send(uploadHeader(c.token, c.session, 8'000'000)));
    auto reply = connection.readResponse(3s);
    ASSERT_TRUE(reply) << c.who << ": no answer before the body";
    EXPECT_EQ(reply->status(), c.status) << c.who << ": " << reply->body;
  }

  // The streamer's own upload waits for its body, holding the one upload slot...
  const std::string body = uploadBody();
  RawConnection own(service_->port());
  ASSERT_TRUE(own.send(uploadHeader(token, streamer, body.size())));
  // Silence here means that the header was accepted. It also shows that the refused uploads before
  // it did not keep the slot.
  EXPECT_FALSE(own.readResponse(300ms)) << "answered before the body arrived";
  // ...so a second one is turned away before its body is read.
  RawConnection second(service_->port());
  ASSERT_TRUE(second.send(uploadHeader(token, streamer, body.size())));
  auto busy = second.readResponse(3s);
  ASSERT_TRUE(busy);
  // Being busy is told by the HTTP status itself, unlike the refusals above, which are read from
  // the envelope.
  EXPECT_EQ(busy->http, 503);

  ASSERT_TRUE(own.send(body));
  auto stored = own.readResponse(5s);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status(), 0) << stored->body;
  // The slot is free again.
  RawConnection third(service_->port());
  // Header and body go out together this time. The upload can succeed only if the finished one
  // gave its slot back.
  ASSERT_TRUE(third.send(uploadHeader(token, streamer, body.size()) + body));
  auto again = third.readResponse(5s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status(), 0) << again->body;
}

// This request needs neither session nor uid, so the connection tests can send it without logging
// in.
const std::string kWatcherInfo = "/api/v2/get_watcher_info";
const std::string kRoomForm = "platformId=100&roomId=200";

TEST_F(Limits, BeyondTheCapAClientWaitsUntilASlowHeadIsClosedForIt) {
  // All clients here come from one address, so the limit per address is set well above the total
  // of 2 to keep it out of the way.
  start({"--max-connections", "2", "--max-connections-per-address", "16"});
  RawConnection older(service_->port());
  // The head stops in the middle of the Host field; the newer connection gets the rest of it
  // below.
  ASSERT_TRUE(older.send("POST " + kWatcherInfo + " HTTP/1.1\r\nHo"));
  // The pause makes it certain which of the two heads is the older one.
  std::this_thread::sleep_for(100ms);
  RawConnection newer(service_->port());
  ASSERT_TRUE(newer.send("POST " + kWatcherInfo + " HTTP/1.1\r\nHo"));

  RawConnection waiting(service_->port());
  // Connecting succeeds even at the cap, because the kernel finishes the handshake while the
  // service has yet to accept.
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(waiting.send(postRequest(kWatcherInfo, kRoomForm, "")));
  EXPECT_FALSE(waiting.readResponse(500ms)) << "a third connection was served at once";
  // Once a head has been arriving for long it gives way, the oldest first.
  auto served = waiting.readResponse(5s);
  ASSERT_TRUE(served) << "the waiting connection was never served";
  EXPECT_EQ(served->status(), 0) << served->body;
  EXPECT_TRUE(older.closedWithin(100ms)) << "the oldest slow head was kept";
  // "Ho" and "st: h" make up the Host field, and the length of 0 is needed because a POST without
  // one is refused.
  ASSERT_TRUE(newer.send("st: h\r\nContent-Length: 0\r\n\r\n"));
  auto late = newer.readResponse(5s);
  ASSERT_TRUE(late) << "the newer head was closed as well";
  // The form is empty, so just the HTTP status is checked: what counts is that the connection was
  // kept and served.
  EXPECT_EQ(late->http, 200);
}

TEST_F(Limits, AtTheCapANewClientTakesThePlaceOfAConnectionThatSentNothing) {
  // The four connections below fill the cap exactly: one that never spoke, one idle after an
  // answer, one with half a head, and a later idle one.
  start({"--max-connections", "4", "--max-connections-per-address", "16"});
  RawConnection sentNothing(service_->port());
  // The pause makes this connection the longest waiting, which decides who has to go first.
  std::this_thread::sleep_for(50ms);
  RawConnection keptAlive(service_->port());
  ASSERT_TRUE(keptAlive.send(postRequest(kWatcherInfo, kRoomForm, "")));
  ASSERT_TRUE(keptAlive.readResponse(5s));
  RawConnection slowHead(service_->port());
  ASSERT_TRUE(slowHead.send("POST " + kWatcherInfo + " HTTP/1.1\r\n"));
  RawConnection busy(service_->port());
  ASSERT_TRUE(busy.send(postRequest(kWatcherInfo, kRoomForm, "")));
  ASSERT_TRUE(busy.readResponse(5s));

  std::this_thread::sleep_for(100ms);  // past the first bytes' time to come
  // Full: the next clients are served at once, each in the place of one
  // that waits for a request with nothing sent, the longest waiting first.
  std::vector<std::unique_ptr<RawConnection>> arrived;
  for (const char* what : {"first", "second"}) {
    arrived.push_back(std::make_unique<RawConnection>(service_->port()));
    ASSERT_TRUE(arrived.back()->send(postRequest(kWatcherInfo, kRoomForm, "")));
    // Half a second is short on purpose: the newcomer must get a place at once and not wait for
    // some deadline.
    auto served = arrived.back()->readResponse(500ms);
    ASSERT_TRUE(served) << "the " << what << " new client waited";
    EXPECT_EQ(served->status(), 0) << served->body;
  }
  EXPECT_TRUE(sentNothing.closedWithin(100ms)) << "the longest idle connection was kept";
  EXPECT_TRUE(keptAlive.closedWithin(100ms)) << "the next longest idle connection was kept";
  // This connection is idle too, but it came third in line and there were two newcomers, so it
  // must stay.
  EXPECT_FALSE(busy.closedWithin(10ms)) << "more were closed than clients arrived";
  ASSERT_TRUE(slowHead.send("Host: h\r\nContent-Length: 0\r\n\r\n"));
  auto answered = slowHead.readResponse(5s);
  ASSERT_TRUE(answered) << "a head on its way was closed before the idle ones";
  EXPECT_EQ(answered->http, 200);
}

TEST_F(Limits, OneAddressCannotTakeMoreThanItsShare) {
  // Three per address out of eight in all leaves places free, so a fourth connection can be turned
  // away for its address alone.
  start({"--max-connections", "8", "--max-connections-per-address", "3"});
  std::vector<std::unique_ptr<RawConnection>> hostile;
  for (int i = 0; i < 3; ++i) {
    hostile.push_back(std::make_unique<RawConnection>(service_->port(), "127.0.0.2"));
    // The heads are left unfinished, so the connections stay occupied without being answered.
    ASSERT_TRUE(hostile.back()->send("GET / HTTP/1.1\r\n"));
  }
  RawConnection beyond(service_->port(), "127.0.0.2");
  EXPECT_TRUE(beyond.closedWithin(2s)) << "a fourth connection of one address was kept";
  for (auto& connection : hostile) {
    EXPECT_FALSE(connection->closedWithin(10ms)) << "the address's first three were closed";
  }

  // The client from another address shows that the one at its limit has not shut out the rest.
  RawConnection other(service_->port(), "127.0.0.1");
  ASSERT_TRUE(other.send(postRequest(kWatcherInfo, kRoomForm, "")));
  auto served = other.readResponse(2s);
  ASSERT_TRUE(served) << "another address was not served";
  EXPECT_EQ(served->status(), 0);
}

TEST_F(Limits, AHeadMustArriveWholeInTimeWhileABodyMayTakeLongerIfItKeepsComing) {
  start({"--head-timeout-ms", "600", "--body-read-timeout-ms", "600"});
  // A head trickled a byte at a time is closed at its deadline all the same.
  RawConnection trickling(service_->port());
  const auto began = std::chrono::steady_clock::now();
  const std::string head = "POST " + kWatcherInfo + " HTTP/1.1\r\nX-Slow: ";
  bool closed = false;
  // At most 40 bytes are sent, fewer than the head's beginning has, so the head can never be
  // complete. At up to 100 ms a byte that is about 4 seconds, far beyond the deadline of 600 ms.
  for (size_t at = 0; !closed && at < 40; ++at) {
    // The result of send is not checked, since the service may close the connection between two
    // bytes, and that is what the test waits for.
    trickling.send(std::string(1, (head + std::string(40, 'x'))[at]));
    closed = trickling.closedWithin(100ms);
  }
  const auto held = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(closed) << "a trickled head was never closed";
  // The bound lies between the deadline of 600 ms and the 4 seconds the trickle could last, so a
  // deadline renewed by each byte would fail here.
  EXPECT_LT(held, 1500ms) << "the trickle extended the head's deadline";

  // A body whose every read brings bytes in time is read to its end, however
  // long it takes in all.
  RawConnection steady(service_->port());
  const std::string form = kRoomForm;
  std::string request = postRequest(kWatcherInfo, form, "");
  // The body is the tail of the request, so taking its size from the end finds the first byte
  // after the empty line.
  const size_t bodyStart = request.size() - form.size();
  ASSERT_TRUE(steady.send(request.substr(0, bodyStart)));
  for (size_t at = bodyStart; at < request.size(); ++at) {
    std::this_thread::sleep_for(100ms);  // 2.5 s in all, more than four deadlines
    // The gap of 100 ms is well below the 600 ms allowed for one read, so the deadline must start
    // anew with each byte that arrives.
    ASSERT_TRUE(steady.send(request.substr(at, 1)));
  }
  auto served = steady.readResponse(5s);
  ASSERT_TRUE(served) << "a steady body was cut off";
  EXPECT_EQ(served->status(), 0) << served->body;

  // A body that stops is closed at its read's deadline.
  RawConnection stalled(service_->port());
  // Three of the 25 body bytes are sent and then nothing more.
  ASSERT_TRUE(stalled.send(request.substr(0, bodyStart + 3)));
  // Half the deadline has passed at this point, and closing this early would also cut off clients
  // that merely pause.
  EXPECT_FALSE(stalled.closedWithin(300ms));
  EXPECT_TRUE(stalled.closedWithin(2s)) << "a stalled body held its connection";
}

}  // namespace
}  // namespace tulva::test
