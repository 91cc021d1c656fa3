/*
 * Sends one admin command as a form-encoded HTTP POST and turns the JSON reply into a process exit
 * code. The address is checked before anything is sent, then one blocking connection carries a
 * single request and its response. The reply's body is printed whether or not the command
 * succeeded. A refused address or an exception during the exchange gives 2, which scripts can tell
 * from the 1 of a command the service turned down.
 */
#include "admin_client.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>

#include "form.h"

namespace tulva::service {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

int runAdminCommand(const std::string& url, const std::string& key, const std::string& command,
                    const std::vector<std::pair<std::string, std::string>>& fields) {
  // The admin key travels in the clear, so only to this machine.
  static const std::regex kLoopbackUrl(R"(^http://(127\.0\.0\.1|localhost):(\d{1,5})/?$)");
  std::smatch match;
  if (!std::regex_match(url, match, kLoopbackUrl)) {
    std::cerr << "tulva-service admin: --url must be http://127.0.0.1:PORT\n";
    return 2;
  }
  std::string body;
  for (const auto& [name, value] : fields) {
    // Encoding keeps separators inside a value from splitting it: a `rejectMsg` of "a&b" travels
    // as rejectMsg=a%26b.
    body += (body.empty() ? "" : "&") + percentEncode(name) + "=" + percentEncode(value);
  }
  try {
    boost::asio::io_context io;
    tcp::socket socket(io);
    // Both accepted host spellings connect to this fixed address, so `localhost` is never looked
    // up.
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                 static_cast<unsigned short>(std::stoi(match[2].str()))));
    http::request<http::string_body> req(http::verb::post, "/admin/" + percentEncode(command), 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/x-www-form-urlencoded");
    req.set("X-Admin-Key", key);
    req.body() = body;
    // Derives Content-Length from the body, so it must come after the body is set.
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    std::cout << res.body() << "\n";
    // With exceptions off, a reply that is not JSON yields a discarded value, fails is_object()
    // and gives 1, as does an object without `status`.
    auto reply = nlohmann::json::parse(res.body(), nullptr, false);
    return reply.is_object() && reply.value("status", -1) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "tulva-service admin: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace tulva::service
