// Fuzz target: the rig's WebSocket input as a browser tab sends it, over a
// real loopback WebSocket to a real rig with its phones (a streamer and two
// watchers), without a network: the service and the broker are a port
// nobody listens on, so every request and connection of the phones fails.
// One input is a string of tab messages: any bytes, text that is or is not
// JSON, and messages of every kind built from the fields the rig reads with
// values right, of the wrong type, out of range or missing, naming phones
// and scene nodes that exist or not.
//
// After every message the rig is still there for the tab: the connection
// stays open, every frame it sends is a JSON object with a type, and a
// message that is not an object of a known type is answered with an error.
// At the end the tab can still ask for the whole state.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "rig.h"
#include "rig_server.h"

namespace tulva::fuzz {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "INVARIANT BROKEN: %s\n", what.c_str());
  std::abort();
}

const char* const kTypes[] = {"input",     "remove",         "layout",    "rotate",     "window",
                              "faults",    "answer",         "push",      "roomTag",    "mqttCut",
                              "configure", "openPage",       "closePage", "resources",  "start",
                              "continue",  "approvePending", "pick",      "addWatcher", "bulk",
                              "admin",     "state",          "clock",     "story",      "panels"};
constexpr std::size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

const char* const kFieldNames[] = {
    "phone",   "page",     "node",   "action",    "text",    "offset", "layout",   "visible",
    "delayMs", "endpoint", "fault",  "request",   "release", "status", "body",     "error",
    "payload", "room",     "cut",    "uid",       "role",    "os",     "loggedIn", "roomId",
    "type",    "resource", "cancel", "name",      "data",    "count",  "auto",     "command",
    "form",    "paused",   "rate",   "advanceMs", "panels"};
constexpr std::size_t kFieldCount = sizeof kFieldNames / sizeof kFieldNames[0];

// A port on loopback that refuses connections: bound, never listening.
class DeadPort {
 public:
  DeadPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fail("no port for the absent service");
    }
    port_ = ntohs(address.sin_port);
  }
  ~DeadPort() { ::close(fd_); }
  DeadPort(const DeadPort&) = delete;
  DeadPort& operator=(const DeadPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A text member of a frame, or "" (the rig echoes a refused message's "t",
// which may be of any type).
std::string textOf(const Json& frame, const char* key) {
  auto it = frame.find(key);
  return it != frame.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One browser tab on the rig's WebSocket, on the rig's own loop.
class Tab {
 public:
  Tab(asio::io_context& io, unsigned short port) : io_(io), ws_(io) {
    bool done = false;
    beast::error_code error;
    ws_.next_layer().async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                   [&](beast::error_code ec) {
                                     error = ec;
                                     done = true;
                                   });
    runUntil(done, "connecting");
    if (error) fail("cannot connect to the rig: " + error.message());
    // A message and its marker go out at once, not a delayed acknowledgement apart.
    ws_.next_layer().socket().set_option(tcp::no_delay(true), error);
    done = false;
    ws_.async_handshake("127.0.0.1:" + std::to_string(port), "/ws", [&](beast::error_code ec) {
      error = ec;
      done = true;
    });
    runUntil(done, "the WebSocket handshake");
    if (error) fail("the rig refused its own tab: " + error.message());
    read();
  }

  // Sends one message and everything the rig answers to it, up to the
  // answer to a marker sent right behind it (the rig handles a tab's
  // messages in order). Returns the answers.
  std::deque<Json> exchange(const std::string& text, bool binary) {
    write(text, binary);
    const std::string marker = "marker-" + std::to_string(++markers_);
    write(Json{{"t", marker}}.dump(), false);
    std::deque<Json> answers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      while (!received_.empty()) {
        Json frame = std::move(received_.front());
        received_.pop_front();
        if (textOf(frame, "t") == "error" && textOf(frame, "command") == marker) {
          return answers;
        }
        answers.push_back(std::move(frame));
      }
      if (closed_) fail("the rig closed the tab");
      if (std::chrono::steady_clock::now() > deadline) fail("the rig stopped answering");
      io_.run_one_for(std::chrono::milliseconds(50));
    }
  }

  void close() {
    beast::error_code ignored;
    ws_.next_layer().socket().close(ignored);
  }

 private:
  void runUntil(const bool& done, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done) {
      if (std::chrono::steady_clock::now() > deadline) fail(std::string("timed out ") + what);
      io_.run_one_for(std::chrono::milliseconds(50));
    }
  }

  void write(const std::string& text, bool binary) {
    ws_.binary(binary);
    bool done = false;
    beast::error_code error;
    ws_.async_write(asio::buffer(text), [&](beast::error_code ec, std::size_t) {
      error = ec;
      done = true;
    });
    runUntil(done, "sending to the rig");
    if (error) fail("the rig's connection broke: " + error.message());
  }

  void read() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        closed_ = true;
        return;
      }
      const std::string text = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      Json frame = Json::parse(text, nullptr, false);
      if (!frame.is_object() || !frame.contains("t") || !frame["t"].is_string()) {
        fail("the rig sent a frame without a type: " + text);
      }
      received_.push_back(std::move(frame));
      read();
    });
  }

  asio::io_context& io_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<Json> received_;
  bool closed_ = false;
  int markers_ = 0;
};

std::vector<std::string> storyNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(TULVA_FUZZ_STORIES_DIR, ec)) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());  // the same choice on every run
  return names;
}

// A field value: mostly of the kind the rig reads, sometimes not.
Json fieldValue(const std::string& name, ByteReader& in) {
  if (in.pick(5) == 0) return in.value(2);
  if (name == "phone") return static_cast<int>(in.pick(7));
  if (name == "node") return static_cast<int>(in.pick(120));
  if (name == "page") {
    static const char* const kPages[] = {"overlay", "console", "lottery", "history", ""};
    return kPages[in.pick(5)];
  }
  if (name == "action") {
    static const char* const kActions[] = {"tap",     "longPress", "textBegin", "textChange",
                                           "textEnd", "scroll",    "pullDown",  "swipe"};
    return kActions[in.pick(8)];
  }
  if (name == "layout") {
    static const char* const kLayouts[] = {"portraitFull", "portraitHalf", "landscape", "round"};
    return kLayouts[in.pick(4)];
  }
  if (name == "role") return in.flag() ? "streamer" : "watcher";
  if (name == "os") return in.flag() ? "ios" : "android";
  if (name == "roomId") return in.flag() ? "200" : in.text(6);
  if (name == "uid") return in.flag() ? "watcher" + std::to_string(in.pick(10)) : in.text(8);
  if (name == "command") {
    static const char* const kCommands[] = {
        "create_lottery", "draw_lottery", "topup", "seed_history", "approve", "refuse", "stats"};
    return kCommands[in.pick(7)];
  }
  if (name == "form" || name == "panels") return in.value(1);
  if (name == "room") return in.flag() ? "200" : in.text(4);
  if (name == "endpoint") {
    static const char* const kEndpoints[] = {"hy_streamer_tag/get_specific", "get_watcher_info",
                                             "hy_streamer_tag/post_participate", "*"};
    return in.pick(5) == 0 ? Json(in.text(10)) : Json(kEndpoints[in.pick(4)]);
  }
  if (name == "fault") {
    static const char* const kFaults[] = {"none", "lost", "hang", "hold", "slow"};
    return kFaults[in.pick(5)];
  }
  if (name == "request") return static_cast<int>(1 + in.pick(8));
  if (name == "status") return static_cast<int>(100 + in.pick(6) * 100);
  if (name == "payload" || name == "body") {
    if (in.flag()) return in.text(20);
    Json message = {{"type", "hy_SyncTagData"}, {"msg", {{"_id", "x"}, {"count", 3}}}};
    mutate(message, in);
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (name == "rate" || name == "advanceMs") return in.number();
  if (name == "name") {
    // The stories the rig offers, by file name, or any name.
    static const std::vector<std::string> kStories = storyNames();
    if (kStories.empty() || in.pick(4) == 0) return in.text(12);
    return kStories[in.pick(kStories.size())];
  }
  if (name == "count") return static_cast<int>(in.pick(4));  // a crowd would swamp the run
  if (name == "type") return static_cast<int>(in.pick(6));
  if (name == "delayMs" || name == "offset") return in.number();
  if (name == "data") return in.flag() ? "iVBORw0KGgo=" : in.text(12);
  if (name == "text" || name == "error" || name == "resource") return in.text(16);
  return in.flag();  // the switches
}

// A message of a kind the rig knows, or of none; its JSON text.
std::string message(ByteReader& in, bool& known) {
  Json command = Json::object();
  const std::size_t type = in.pick(kTypeCount + 1);
  known = type < kTypeCount;
  command["t"] = known ? Json(kTypes[type]) : in.value(1);
  if (!known && command["t"].is_string()) {
    // A text that happens to name a kind is a known message after all.
    const std::string& t = command["t"].get_ref<const std::string&>();
    for (const char* name : kTypes) known = known || t == name;
  }
  if (in.pick(3) != 0) command["phone"] = static_cast<int>(1 + in.pick(4));
  const std::size_t fields = in.pick(6);
  for (std::size_t i = 0; i < fields; ++i) {
    const std::string name = kFieldNames[in.pick(kFieldCount)];
    command[name] = fieldValue(name, in);
  }
  return command.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void runOnce(const std::uint8_t* data, std::size_t size) {
  const DeadPort dead;
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("tulva-fuzz-rig-" + std::to_string(::getpid()));
  asio::io_context io(1);
  rig::RigOptions options;
  options.services.root = "http://127.0.0.1:" + std::to_string(dead.port()) + "/";
  options.services.brokerHost = "127.0.0.1";
  options.services.brokerPort = dead.port();
  options.services.scratchDir = scratch.string();
  options.adminKey = "fuzz-admin-key";
  options.storiesDir = TULVA_FUZZ_STORIES_DIR;
  auto rigUnderTest = std::make_unique<rig::Rig>(io, options);
  auto server = std::make_unique<rig::RigServer>(io, "127.0.0.1", 0, scratch.string(),
                                                 rigUnderTest->browserHandlers());
  server->start();
  rigUnderTest->start();
  {
    Tab tab(io, server->port());
    ByteReader in(data, size);
    for (int steps = 0; !in.empty() && steps < 40; ++steps) {
      std::string text;
      bool binary = false;
      bool needsError = false;
      switch (in.pick(6)) {
        case 0:
          text = in.rawText(200);  // any bytes, in a binary frame
          binary = true;
          break;
        case 1:
          text = in.text(30);
          break;
        default: {
          bool known = false;
          text = message(in, known);
          needsError = !known;
          break;
        }
      }
      const Json parsed = Json::parse(text, nullptr, false);
      if (!parsed.is_object()) needsError = true;
      const std::deque<Json> answers = tab.exchange(text, binary);
      if (needsError) {
        bool refused = false;
        for (const Json& answer : answers) refused = refused || textOf(answer, "t") == "error";
        if (!refused) fail("a message of no known kind was not refused: " + text);
      }
    }
    bool hello = false;
    for (const Json& answer : tab.exchange(R"({"t":"state"})", false)) {
      hello = hello || textOf(answer, "t") == "hello";
    }
    if (!hello) fail("the rig does not describe itself after the session");
    tab.close();
  }
  server.reset();
  rigUnderTest.reset();
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

}  // namespace
}  // namespace tulva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tulva::fuzz::runOnce(data, size);
  return 0;
}
