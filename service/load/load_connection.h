// The blocking HTTP client the load runs share: one keep-alive connection to
// a service on loopback, a form body per request, the reply's envelope back.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "form.h"

namespace tulva::load {

using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::string formBody(const Fields& fields) {
  std::string out;
  for (const auto& [k, v] : fields)
    out += (out.empty() ? "" : "&") + service::percentEncode(k) + "=" + service::percentEncode(v);
  return out;
}

// One keep-alive connection; blocking calls, one thread each.
class Connection {
 public:
  explicit Connection(unsigned short port) : socket_(io_) {
    socket_.connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  }

  nlohmann::json post(const std::string& target, const Fields& fields,
                      const std::string& session = "", const std::string& adminKey = "") {
    namespace http = boost::beast::http;
    http::request<http::string_body> req(http::verb::post, target, 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/x-www-form-urlencoded");
    if (!session.empty()) req.set(http::field::authorization, "Session " + session);
    if (!adminKey.empty()) req.set("X-Admin-Key", adminKey);
    req.keep_alive(true);
    req.body() = formBody(fields);
    req.prepare_payload();
    http::write(socket_, req);
    http::response<http::string_body> res;
    http::read(socket_, buffer_, res);
    return nlohmann::json::parse(res.body(), nullptr, false);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace tulva::load
