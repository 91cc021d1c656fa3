// Push fan-out from an accepted vote to N subscribers, beside the same
// payload published straight to the broker, in alternating rounds of one
// run. A service round sends one vote and times, from its accepted reply,
// the sync message's arrival at every subscriber; a broker round publishes
// that same message at QoS 1 and times its arrival the same way. Prints
// p50 and p99 of each and their ratios.
//
// Subscribers are driven with poll() from one thread, so N may exceed the
// 1024 descriptors select() can watch.
#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

struct Subscriber {
  mosquitto* client = nullptr;
  bool subscribed = false;
  // Arrival of the round's awaited message; unset while it has not come.
  std::optional<Clock::time_point> arrived;
};

// What every subscriber waits for in the current round.
struct Round {
  std::string match;  // a text the awaited payload contains
  std::string lastPayload;
};
Round currentRound;

void onConnect(mosquitto* client, void*, int rc) {
  if (rc == 0) mosquitto_subscribe(client, nullptr, "tulva/room/200", 1);
}
void onSubscribe(mosquitto*, void* self, int, int, const int*) {
  static_cast<Subscriber*>(self)->subscribed = true;
}
void onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* subscriber = static_cast<Subscriber*>(self);
  std::string_view payload(static_cast<const char*>(message->payload),
                           static_cast<size_t>(message->payloadlen));
  if (subscriber->arrived || currentRound.match.empty()) return;
  if (payload.find(currentRound.match) == std::string_view::npos) return;
  subscriber->arrived = Clock::now();
  currentRound.lastPayload = std::string(payload);
}

// Runs every client's network until `done` holds or `timeout` passes.
template <class Done>
bool pump(std::vector<Subscriber>& subscribers, Done done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<pollfd> fds(subscribers.size());
  auto lastMisc = Clock::now();
  while (!done()) {
    if (Clock::now() > deadline) return false;
    for (size_t i = 0; i < subscribers.size(); ++i) {
      fds[i].fd = mosquitto_socket(subscribers[i].client);
      fds[i].events =
          static_cast<short>(POLLIN | (mosquitto_want_write(subscribers[i].client) ? POLLOUT : 0));
      fds[i].revents = 0;
    }
    if (poll(fds.data(), fds.size(), 5) < 0) throw std::runtime_error("poll failed");
    for (size_t i = 0; i < subscribers.size(); ++i) {
      if (fds[i].revents & (POLLIN | POLLERR | POLLHUP))
        mosquitto_loop_read(subscribers[i].client, 1);
      if (fds[i].revents & POLLOUT) mosquitto_loop_write(subscribers[i].client, 1);
    }
    if (Clock::now() - lastMisc > std::chrono::seconds(1)) {
      for (auto& s : subscribers) mosquitto_loop_misc(s.client);
      lastMisc = Clock::now();
    }
  }
  return true;
}

// One blocking HTTP/1.1 POST on loopback; the reply's body.
std::string post(unsigned short port, const std::string& target, const std::string& body,
                 const std::string& session) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    throw std::runtime_error("cannot reach the service");
  }
  std::string request = "POST " + target +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\n"
                        "Authorization: Session " +
                        session + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    throw std::runtime_error("cannot send");
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
    reply.append(buffer, static_cast<size_t>(n));
  close(fd);
  auto bodyStart = reply.find("\r\n\r\n");
  return bodyStart == std::string::npos ? std::string() : reply.substr(bodyStart + 4);
}

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<size_t>(q * static_cast<double>(values.size())))];
}

// Logs `client` in with the USER:PASSWORD in `file`; nothing when no file.
bool logIn(mosquitto* client, const std::string& file) {
  if (file.empty()) return true;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  const auto colon = line.find(':');
  if (colon == std::string::npos) return false;
  mosquitto_username_pw_set(client, line.substr(0, colon).c_str(), line.substr(colon + 1).c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Push fan-out: an accepted vote's sync at N subscribers vs the raw broker"};
  unsigned short brokerPort = 0;
  unsigned short servicePort = 0;
  std::string tagId;
  std::string watcherPrefix = "bw";
  std::string sessionPrefix = "bs";
  int subscribers = 1000;
  int rounds = 20;
  std::string publisherCredentials;
  std::string subscriberCredentials;
  app.add_option("--broker-port", brokerPort)->required();
  // The raw path logs in as the service does and its subscribers as phones
  // do, so that both paths pass the same access checks.
  app.add_option("--publisher-credentials", publisherCredentials, "USER:PASSWORD file");
  app.add_option("--subscriber-credentials", subscriberCredentials, "USER:PASSWORD file");
  app.add_option("--service-port", servicePort)->required();
  app.add_option("--tag", tagId, "a running vote tag in room 200")->required();
  app.add_option("--subscribers", subscribers)->check(CLI::Range(1, 100000));
  app.add_option("--rounds", rounds, "rounds of each kind")->check(CLI::Range(1, 1000));
  CLI11_PARSE(app, argc, argv);

  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  mosquitto_lib_init();
  // The publisher first, so that its descriptor is low enough for the
  // select() of libmosquitto's own thread.
  Subscriber publisher;
  publisher.client = mosquitto_new(nullptr, true, &publisher);
  if (!logIn(publisher.client, publisherCredentials) ||
      mosquitto_connect(publisher.client, "127.0.0.1", brokerPort, 60) != MOSQ_ERR_SUCCESS) {
    std::cerr << "push_fanout: the publisher cannot connect\n";
    return 1;
  }
  mosquitto_loop_start(publisher.client);
  std::vector<Subscriber> crowd(static_cast<size_t>(subscribers));
  for (auto& s : crowd) {
    s.client = mosquitto_new(nullptr, true, &s);
    mosquitto_connect_callback_set(s.client, onConnect);
    mosquitto_subscribe_callback_set(s.client, onSubscribe);
    mosquitto_message_callback_set(s.client, onMessage);
    if (!logIn(s.client, subscriberCredentials) ||
        mosquitto_connect_async(s.client, "127.0.0.1", brokerPort, 60) != MOSQ_ERR_SUCCESS) {
      std::cerr << "push_fanout: cannot connect a subscriber\n";
      return 1;
    }
  }
  if (!pump(
          crowd,
          [&] {
            return std::all_of(crowd.begin(), crowd.end(), [](auto& s) { return s.subscribed; });
          },
          std::chrono::seconds(60))) {
    std::cerr << "push_fanout: the subscribers did not all subscribe\n";
    return 1;
  }

  std::vector<double> serviceLatencies, brokerLatencies;
  auto everyoneHasIt = [&] {
    return std::all_of(crowd.begin(), crowd.end(), [](auto& s) { return s.arrived.has_value(); });
  };
  auto collect = [&](Clock::time_point from, std::vector<double>& into) {
    for (auto& s : crowd) {
      into.push_back(std::chrono::duration<double, std::milli>(*s.arrived - from).count());
      s.arrived.reset();
    }
  };
  for (int round = 0; round < rounds; ++round) {
    // A quiet spell first: the vote's sync is the tag's first in its window.
    pump(
        crowd, [] { return false; }, std::chrono::milliseconds(300));
    const std::string uid = watcherPrefix + std::to_string(round);
    const std::string body = "_id=" + tagId + "&platformId=100&roomId=200&uid=" + uid +
                             "&optionIdx=" + std::to_string(round % 2);
    std::string reply = post(servicePort, "/api/v2/hy_streamer_tag/post_participate", body,
                             sessionPrefix + std::to_string(round));
    const auto accepted = Clock::now();
    json answer = json::parse(reply, nullptr, false);
    if (!answer.is_object() || answer.value("status", -1) != 0) {
      std::cerr << "push_fanout: the vote was refused: " << reply << "\n";
      return 1;
    }
    // The sync that carries this vote: options 0 and 1 take the votes in turn.
    currentRound.match = "\"options\":[{\"count\":" + std::to_string((round + 2) / 2) +
                         "},{\"count\":" + std::to_string((round + 1) / 2) + "}";
    if (!pump(crowd, everyoneHasIt, std::chrono::seconds(10))) {
      std::cerr << "push_fanout: the vote's sync did not reach every subscriber\n";
      return 1;
    }
    collect(accepted, serviceLatencies);

    pump(
        crowd, [] { return false; }, std::chrono::milliseconds(300));
    // The same bytes straight to the broker, marked so as to be told apart.
    std::string payload = currentRound.lastPayload;
    currentRound.match = "\"raw\":" + std::to_string(round) + "}";
    payload.insert(payload.size() - 1, ",\"raw\":" + std::to_string(round));
    const auto published = Clock::now();
    mosquitto_publish(publisher.client, nullptr, "tulva/room/200", static_cast<int>(payload.size()),
                      payload.data(), 1, false);
    if (!pump(crowd, everyoneHasIt, std::chrono::seconds(10))) {
      std::cerr << "push_fanout: the broker's message did not reach every subscriber\n";
      return 1;
    }
    collect(published, brokerLatencies);
    currentRound.match.clear();
    std::cerr << "\r  push fan-out to " << subscribers << ": round " << round + 1 << " of "
              << rounds << std::flush;
  }
  std::cerr << "\n";
  const double sp50 = percentile(serviceLatencies, 0.5), sp99 = percentile(serviceLatencies, 0.99);
  const double bp50 = percentile(brokerLatencies, 0.5), bp99 = percentile(brokerLatencies, 0.99);
  std::printf("push fan-out, N = %d, %d rounds each, alternating\n", subscribers, rounds);
  std::printf("  accepted vote -> sync at every subscriber  p50 %7.2f ms  p99 %7.2f ms\n", sp50,
              sp99);
  std::printf("  same payload straight to the broker         p50 %7.2f ms  p99 %7.2f ms\n", bp50,
              bp99);
  std::printf("  ratio                                       p50 %6.2fx    p99 %6.2fx\n",
              bp50 > 0 ? sp50 / bp50 : 0, bp99 > 0 ? sp99 / bp99 : 0);

  mosquitto_loop_stop(publisher.client, true);
  mosquitto_destroy(publisher.client);
  for (auto& s : crowd) mosquitto_destroy(s.client);
  mosquitto_lib_cleanup();
  return 0;
}
