#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <string>
#include <string_view>

namespace tulva::service {

// The operators' own listener, apart from the public port: the metrics
// scrape and the health checks. It runs on the service's loop and answers
// GET only; each answer is made by `answer` from the path.
class OpsServer {
 public:
  struct Page {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
  };
  using Answer = std::function<Page(std::string_view path)>;

  // Throws boost::system::system_error when the address cannot be bound.
  OpsServer(boost::asio::io_context& io, const std::string& address, unsigned short port,
            Answer answer);
  ~OpsServer();
  OpsServer(const OpsServer&) = delete;
  OpsServer& operator=(const OpsServer&) = delete;

  unsigned short port() const { return port_; }
  void start() { accept(); }

 private:
  void accept();

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retryTimer_;
  unsigned short port_ = 0;
  Answer answer_;
};

}  // namespace tulva::service
