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

#include "service_suite.h"

namespace tulva::test {
namespace {

using namespace std::chrono_literals;

// A plain socket that sends what it is given and reads one response with a
// deadline, so a test can tell "no answer yet" from an answer.
class RawConnection {
 public:
  explicit RawConnection(unsigned short port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // A whole response (header and Content-Length body), or nothing by the deadline.
  std::optional<Reply> readResponse(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto reply = complete()) return reply;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[16384];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return complete();
      received_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  std::optional<Reply> complete() {
    auto headerEnd = received_.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return std::nullopt;
    std::string header = received_.substr(0, headerEnd);
    size_t length = 0;
    auto at = header.find("Content-Length: ");
    if (at != std::string::npos) length = std::stoul(header.substr(at + 16));
    if (received_.size() < headerEnd + 4 + length) return std::nullopt;
    Reply reply;
    reply.http = std::stoi(header.substr(9, 3));
    reply.body = received_.substr(headerEnd + 4, length);
    reply.envelope = json::parse(reply.body, nullptr, false);
    received_.erase(0, headerEnd + 4 + length);
    return reply;
  }

  int fd_;
  bool connected_ = false;
  std::string received_;
};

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
  std::ostringstream out;
  out << "POST /api/streamer/upload_image?streamer_token=" << percentEncode(token)
      << " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=B0undary\r\n"
      << "Content-Length: " << length << "\r\n";
  if (!session.empty()) out << "Authorization: Session " << session << "\r\n";
  out << "\r\n";
  return out.str();
}

std::string uploadBody() {
  return "--B0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.png\"\r\n"
         "Content-Type: image/png\r\n\r\n" +
         std::string("\x89PNG\r\n\x1a\n", 8) + "rest\r\n--B0undary--\r\n";
}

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
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class Limits : public ::testing::Test {
 protected:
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

  Broker broker_;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(Limits, OutOfDescriptorsTheServiceIdlesRecoversAndListsNoTagWithoutItsDocument) {
  start({});
  const pid_t pid = service_->pid();
  std::string session = login("streamer1");
  std::string token = streamerToken(session);
  RawConnection streamer(service_->port());
  ASSERT_TRUE(streamer.send(
      postRequest("/api/streamer/hy_tag/get_list_online", "streamer_token=" + token, session)));
  ASSERT_TRUE(streamer.readResponse(5s)) << "the streamer's connection was not served";

  // Leave the service a few descriptors and take them with idle connections;
  // more wait in the listen queue.
  rlimit original{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &original), 0);
  rlimit lowered = original;
  lowered.rlim_cur = openDescriptors(pid) + 4;
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr), 0);
  std::vector<std::unique_ptr<RawConnection>> hogs;
  for (int i = 0; i < 24; ++i) hogs.push_back(std::make_unique<RawConnection>(service_->port()));
  for (int i = 0; i < 100 && openDescriptors(pid) < lowered.rlim_cur; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(openDescriptors(pid), lowered.rlim_cur) << "the descriptors were never exhausted";

  // Waiting for a descriptor costs next to no processor time.
  double before = cpuSeconds(pid);
  std::this_thread::sleep_for(1s);
  EXPECT_LT(cpuSeconds(pid) - before, 0.3) << "the accept loop spins";

  // A tag published now cannot have its document written.
  ASSERT_TRUE(streamer.send(
      postRequest("/api/streamer/hy_tag/post_specific",
                  "streamer_token=" + token +
                      "&ads=" + service_->seed()["resources"]["vote"].get<std::string>(),
                  session)));
  auto published = streamer.readResponse(10s);
  ASSERT_TRUE(published) << "the publish got no answer";
  const bool stored = published->status() == 0;
  const std::string tagId = stored ? published->data()["_id"].get<std::string>() : "";

  hogs.clear();
  Reply answered;
  for (int i = 0; i < 50 && answered.status() != 0; ++i) {
    answered = http().post("/api/v2/get_watcher_info", {{"platformId", "100"}, {"roomId", "200"}});
    if (answered.status() != 0) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(answered.status(), 0) << "the service did not answer again: " << answered.body;

  Reply listed =
      http().post("/api/v2/hy_streamer_tag/get_list", {{"streamer_id", "streamer1"}}, session);
  ASSERT_EQ(listed.status(), 0) << listed.body;
  EXPECT_EQ(listed.data()["cdn"].size(), stored ? 1u : 0u) << published->body;
  for (const auto& address : listed.data()["cdn"]) {
    std::string url = address.get<std::string>();
    Reply document = http().get(url.substr(url.find("/cdn/")));
    ASSERT_EQ(document.http, 200) << "a listed tag without its document: " << url;
    EXPECT_EQ(document.envelope.value("_id", ""), tagId);
    EXPECT_FALSE(document.envelope["ads"].contains("riddleAnswer"));
  }
  prlimit(pid, RLIMIT_NOFILE, &original, nullptr);
}

TEST_F(Limits, AnUploadIsRefusedFromItsHeaderBeforeItsBodyIsSent) {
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
    ASSERT_TRUE(connection.send(uploadHeader(c.token, c.session, 8'000'000)));
    auto reply = connection.readResponse(3s);
    ASSERT_TRUE(reply) << c.who << ": no answer before the body";
    EXPECT_EQ(reply->status(), c.status) << c.who << ": " << reply->body;
  }

  // The streamer's own upload waits for its body, holding the one upload slot...
  const std::string body = uploadBody();
  RawConnection own(service_->port());
  ASSERT_TRUE(own.send(uploadHeader(token, streamer, body.size())));
  EXPECT_FALSE(own.readResponse(300ms)) << "answered before the body arrived";
  // ...so a second one is turned away before its body is read.
  RawConnection second(service_->port());
  ASSERT_TRUE(second.send(uploadHeader(token, streamer, body.size())));
  auto busy = second.readResponse(3s);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->http, 503);

  ASSERT_TRUE(own.send(body));
  auto stored = own.readResponse(5s);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status(), 0) << stored->body;
  // The slot is free again.
  RawConnection third(service_->port());
  ASSERT_TRUE(third.send(uploadHeader(token, streamer, body.size()) + body));
  auto again = third.readResponse(5s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status(), 0) << again->body;
}

TEST_F(Limits, ConnectionsBeyondTheCapWaitUntilOneCloses) {
  start({"--max-connections", "2"});
  auto idle = std::make_unique<RawConnection>(service_->port());
  RawConnection busy(service_->port());
  ASSERT_TRUE(busy.send(postRequest("/api/v2/get_watcher_info", "platformId=100&roomId=200", "")));
  ASSERT_TRUE(busy.readResponse(5s));

  RawConnection waiting(service_->port());
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(
      waiting.send(postRequest("/api/v2/get_watcher_info", "platformId=100&roomId=200", "")));
  EXPECT_FALSE(waiting.readResponse(500ms)) << "a third connection was served";
  idle.reset();
  auto served = waiting.readResponse(5s);
  ASSERT_TRUE(served) << "the waiting connection was never served";
  EXPECT_EQ(served->status(), 0) << served->body;
}

}  // namespace
}  // namespace tulva::test
