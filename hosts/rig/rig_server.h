#pragma once

// The rig's one port: the browser page's static files over HTTP, and /ws
// upgraded to a WebSocket that carries scene changes out and input in.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace tulva::rig {

class BrowserConnection;

struct BrowserHandlers {
  std::function<void(const std::shared_ptr<BrowserConnection>&)> opened;
  std::function<void(const std::shared_ptr<BrowserConnection>&, const std::string& text)> message;
  std::function<void(const std::shared_ptr<BrowserConnection>&)> closed;
  // The connection fell behind and dropped scene updates: send it whole
  // snapshots again.
  std::function<void(const std::shared_ptr<BrowserConnection>&)> resync;
};

// One browser tab. Only one write may be outstanding on a WebSocket, so
// messages wait in a queue; a tab that cannot keep up loses its queued scene
// updates and gets snapshots instead (the latest state, not every step).
class BrowserConnection : public std::enable_shared_from_this<BrowserConnection> {
 public:
  BrowserConnection(boost::asio::ip::tcp::socket socket, const BrowserHandlers& handlers);
  void accept(boost::beast::http::request<boost::beast::http::string_body> request);
  void send(std::string text, bool sceneUpdate = false);
  void close();
  std::size_t queued() const { return queue_.size(); }

 private:
  struct Outgoing {
    std::string text;
    bool sceneUpdate;
  };
  void read();
  void writeNext();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  const BrowserHandlers& handlers_;
  boost::beast::flat_buffer buffer_;
  std::deque<Outgoing> queue_;
  bool writing_ = false;
  bool open_ = false;
  bool needsResync_ = false;
};

class RigServer {
 public:
  RigServer(boost::asio::io_context& io, const std::string& address, unsigned short port,
            std::string webDir, BrowserHandlers handlers);
  unsigned short port() const;
  void start();

 private:
  void acceptNext();

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::string webDir_;
  BrowserHandlers handlers_;
};

}  // namespace tulva::rig
