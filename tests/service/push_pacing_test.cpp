// When tag syncs go out: at once after a quiet spell, at most one per window
// otherwise; and pushes that arrive whatever the service's descriptor numbers.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "service_suite.h"
#include "sync_pacer.h"

namespace tulva::test {
namespace {

using namespace std::chrono_literals;
using service::SyncPacer;
using Clock = std::chrono::steady_clock;

std::vector<std::string> idsOf(const std::vector<SyncPacer::Due>& due) {
  std::vector<std::string> ids;
  for (const auto& d : due) ids.push_back(d.tagId);
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(SyncPacer, AChangeAfterAQuietSpellIsDueAtOnceAndOneWithinTheWindowAtItsEnd) {
  SyncPacer pacer(250ms);
  const Clock::time_point t0{std::chrono::seconds(100)};

  pacer.changed("a", false);
  EXPECT_EQ(idsOf(pacer.takeDue(t0)), std::vector<std::string>{"a"}) << "a lone change waits";
  EXPECT_FALSE(pacer.nextDue()) << "nothing waits after the lone change went";

  // Three changes within the window: one sync at the window's end, with the
  // guessers if any of them changed them.
  pacer.changed("a", false);
  pacer.changed("a", true);
  pacer.changed("a", false);
  EXPECT_TRUE(pacer.takeDue(t0 + 100ms).empty()) << "a second sync inside the window";
  ASSERT_TRUE(pacer.nextDue());
  EXPECT_EQ(*pacer.nextDue(), t0 + 250ms);
  auto due = pacer.takeDue(t0 + 250ms);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_TRUE(due[0].guessersChanged);

  // The window runs from that sync: a change right after it waits again.
  pacer.changed("a", false);
  EXPECT_TRUE(pacer.takeDue(t0 + 300ms).empty());
  EXPECT_EQ(*pacer.nextDue(), t0 + 500ms);
  due = pacer.takeDue(t0 + 500ms);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_FALSE(due[0].guessersChanged) << "the guessers flag outlived its sync";

  // Quiet for a whole window: the next change goes at once.
  pacer.changed("a", false);
  EXPECT_EQ(idsOf(pacer.takeDue(t0 + 800ms)), std::vector<std::string>{"a"});
}

TEST(SyncPacer, TagsArePacedApartAndAnEndedTagSendsNothingMore) {
  SyncPacer pacer(250ms);
  const Clock::time_point t0{std::chrono::seconds(100)};
  pacer.changed("a", false);
  EXPECT_EQ(idsOf(pacer.takeDue(t0)), std::vector<std::string>{"a"});
  pacer.changed("a", false);
  pacer.changed("b", false);
  EXPECT_EQ(idsOf(pacer.takeDue(t0 + 10ms)), std::vector<std::string>{"b"})
      << "one busy tag held another back";

  pacer.forget("a");
  EXPECT_FALSE(pacer.nextDue());
  EXPECT_TRUE(pacer.takeDue(t0 + 1s).empty());
}

// Messages of one tag as they arrive, with the time each was first seen.
struct Arrival {
  Clock::time_point at;
  json msg;
};
std::vector<Arrival> collectSyncs(PushSubscriber& push, const std::string& tagId,
                                  Clock::duration span, std::vector<Arrival> seen = {}) {
  const auto deadline = Clock::now() + span;
  size_t known = 0;
  while (Clock::now() < deadline) {
    std::vector<json> all = push.messages();
    for (; known < all.size(); ++known) {
      const json& m = all[known];
      if (m.value("type", "") == "hy_SyncTagData" && m["msg"].value("_id", "") == tagId) {
        seen.push_back({Clock::now(), m["msg"]});
      }
    }
    std::this_thread::sleep_for(2ms);
  }
  return seen;
}

class PushPacing : public ServiceSuite {};

TEST_F(PushPacing, ALoneLikeIsPushedAtOnceAndABurstWithinTheWindowAsOneSync) {
  std::string id = publish(resource("like"));
  PushSubscriber push(broker(), "tulva/room/200");
  std::this_thread::sleep_for(300ms);  // whatever went out for the room before is a window ago

  const auto sent = Clock::now();
  ASSERT_EQ(participate("watcher1", id, {{"count", "1"}}).status(), 0);
  auto first = push.waitFor(
      [&](const json& m) {
        return m.value("type", "") == "hy_SyncTagData" && m["msg"].value("_id", "") == id;
      },
      2s);
  const auto firstAt = Clock::now();
  ASSERT_TRUE(first) << "no sync for a lone like";
  EXPECT_EQ((*first)["msg"]["count"], 1);
  // A sync that waited for the window would come 250 ms after the like at the earliest.
  EXPECT_LT(firstAt - sent, 200ms) << "the lone like's sync waited for the window";
  push.clear();

  // Three more at once: the window of the first sync holds them back, and
  // they go out together with the latest count.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(participate("watcher1", id, {{"count", "1"}}).status(), 0);
  auto syncs = collectSyncs(push, id, 900ms, {{firstAt, (*first)["msg"]}});
  ASSERT_GE(syncs.size(), 2u) << "the burst was never pushed";
  EXPECT_EQ(syncs.back().msg["count"], 4) << "the last sync is not the latest state";
  for (size_t i = 1; i < syncs.size(); ++i) {
    // Delivery may delay a message a little; it never makes two closer than the window.
    EXPECT_GE(syncs[i].at - syncs[i - 1].at, 200ms)
        << "syncs " << i - 1 << " and " << i << " came within one window";
  }
  EXPECT_LE(syncs.size(), 3u) << "more syncs than windows";
}

// A connected TCP socket to the service, or -1.
int connectTo(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

size_t openDescriptors(pid_t pid) {
  auto dir = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd");
  return static_cast<size_t>(std::distance(dir, std::filesystem::directory_iterator()));
}

TEST(PushAboveDescriptor1024, ThePublisherConnectingOnAHighDescriptorStillPushes) {
  constexpr int kConnections = 1100;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < kConnections + 200) GTEST_SKIP() << "too few descriptors allowed here";
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

  Broker broker;
  broker.reservePort();
  ServiceProcess service(broker, {"--dev", "--seed", "demo", "--max-connections", "4000"});
  service.start();  // the broker is not there yet: the publisher connects later

  // Low descriptors kept free for this test's own subscriber, whose client
  // library watches its socket with select().
  std::vector<int> keptLow;
  for (int i = 0; i < 16; ++i) keptLow.push_back(open("/dev/null", O_RDONLY));
  std::vector<int> held;
  for (int i = 0; i < kConnections; ++i) {
    int fd = connectTo(service.port());
    ASSERT_GE(fd, 0) << "connection " << i << " refused";
    held.push_back(fd);
  }
  for (int i = 0; i < 200 && openDescriptors(service.pid()) < kConnections + 10; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GT(openDescriptors(service.pid()), 1024u + 10) << "the service never held the connections";
  for (int fd : keptLow) close(fd);

  broker.start();
  PushSubscriber push(broker, "tulva/room/200");
  HttpClient http = service.client();
  std::string streamer = http.post("/dev/login", {{"uid", "streamer1"}}).data()["session"];
  std::string token =
      http.post("/api/streamer/hy_config",
                {{"platformId", "100"}, {"uid", "streamer1"}, {"roomId", "200"}}, streamer)
          .data()["streamerToken"];
  Reply published = http.post(
      "/api/streamer/hy_tag/post_specific",
      {{"streamer_token", token}, {"ads", service.seed()["resources"]["like"]}}, streamer);
  ASSERT_EQ(published.status(), 0) << published.body;
  std::string id = published.data()["_id"];
  std::string watcher = http.post("/dev/login", {{"uid", "watcher1"}}).data()["session"];

  // The publisher retries every second; each like after it is back is pushed.
  std::optional<json> sync;
  for (int i = 0; i < 40 && !sync; ++i) {
    Reply liked = http.post("/api/v2/hy_streamer_tag/post_participate",
                            {{"_id", id},
                             {"platformId", "100"},
                             {"roomId", "200"},
                             {"uid", "watcher1"},
                             {"count", "1"}},
                            watcher);
    ASSERT_EQ(liked.status(), 0) << liked.body;
    sync = push.waitFor(
        [&](const json& m) {
          return m.value("type", "") == "hy_SyncTagData" && m["msg"].value("_id", "") == id;
        },
        300ms);
  }
  EXPECT_TRUE(sync) << "no push arrived from a publisher on a descriptor above 1023";
  for (int fd : held) close(fd);
}

}  // namespace
}  // namespace tulva::test
