#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "api.h"

namespace tulva::service {

// Accepts HTTP/1.1 connections on one loop and hands each request to the Api.
class HttpServer {
 public:
  // Throws boost::system::system_error when the address cannot be bound.
  HttpServer(boost::asio::io_context& io, Api& api, const std::string& address,
             unsigned short port);

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  void start() { accept(); }

 private:
  void accept();

  boost::asio::io_context& io_;
  Api& api_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace tulva::service
