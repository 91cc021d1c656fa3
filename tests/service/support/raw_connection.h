#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "harness.h"

namespace tulva::test {

// A plain socket that sends what it is given and reads one response with a
// deadline, so a test can tell "no answer yet" from an answer.
class RawConnection {
 public:
  // `from`: the loopback address to connect from (any of 127.0.0.0/8).
  explicit RawConnection(unsigned short port, const char* from = nullptr)
      : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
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
  // What a response to a HEAD carries: its head alone.
  enum class Answering { Request, Head };

  // A whole response (header and Content-Length body), or nothing by the deadline.
  std::optional<Reply> readResponse(std::chrono::milliseconds timeout,
                                    Answering answering = Answering::Request) {
    answering_ = answering;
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

  // True when the server closes the connection within `timeout` (what it
  // sent before is kept for readResponse).
  bool closedWithin(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[16384];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return true;
      received_.append(chunk, static_cast<size_t>(n));
    }
  }
  // What the server has sent so far and not yet read as a response.
  const std::string& received() const { return received_; }

 private:
  std::optional<Reply> complete() {
    auto headerEnd = received_.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return std::nullopt;
    std::string header = received_.substr(0, headerEnd);
    size_t length = 0;
    auto at = header.find("Content-Length: ");
    if (at != std::string::npos && answering_ == Answering::Request) {
      length = std::stoul(header.substr(at + 16));
    }
    if (received_.size() < headerEnd + 4 + length) return std::nullopt;
    Reply reply;
    reply.http = std::stoi(header.substr(9, 3));
    reply.head = header;
    reply.body = received_.substr(headerEnd + 4, length);
    reply.envelope = json::parse(reply.body, nullptr, false);
    received_.erase(0, headerEnd + 4 + length);
    return reply;
  }

  int fd_;
  bool connected_ = false;
  std::string received_;
  Answering answering_ = Answering::Request;
};

}  // namespace tulva::test
