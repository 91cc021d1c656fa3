// An abuse run against a running service on loopback: many connections at
// once send large bodies the service should not keep (unauthenticated picture
// uploads, or big forms to a public endpoint). Prints what the clients saw
// and the service's resident memory before, at its peak and after.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The service's resident set in MB, from /proc; 0 when it cannot be read.
double residentMb(int pid) {
  // The number after "VmRSS:" is in kB, so a line reading "VmRSS:   204800 kB" gives 200 MB: stod
  // skips the blanks before the number and stops at the unit. A process that has ended has no
  // status file, so no line is read and the result is 0.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// One Tally is shared by all clients without a lock. That holds because their handlers run inside
// the single io.run() call on the main thread; running io on more threads would need a lock here.
struct Tally {
  std::map<std::string, int> answers;  // first line of each answer, e.g. "HTTP/1.1 413"
  std::uint64_t bodyBytesSent = 0;
  int unanswered = 0;
};

// One connection: sends the header, then the body in chunks for as long as the
// service reads it, then reads whatever answer came.
class Client : public std::enable_shared_from_this<Client> {
 public:
  // The header is copied into each client, but chunk and tally are kept as references, so both
  // must outlive every handler that can still run.
  Client(boost::asio::io_context& io, tcp::endpoint endpoint, std::string header,
         std::uint64_t bodyBytes, const std::vector<char>& chunk, Tally& tally)
      : socket_(io),
        endpoint_(endpoint),
        header_(std::move(header)),
        left_(bodyBytes),
        chunk_(chunk),
        tally_(tally) {}

  // Must be called on a client already owned by a shared_ptr, or shared_from_this throws. From
  // then on the pending handlers hold the client through self, and it is destroyed when the last
  // of them is gone.
  void start() {
    socket_.async_connect(endpoint_, [self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return self->finish();
      boost::asio::async_write(self->socket_, boost::asio::buffer(self->header_),
                               [self](boost::system::error_code wec, size_t) {
                                 // The read started below is still pending when this write fails,
                                 // so readAnswer returns at once and that read decides how the
                                 // connection is counted.
                                 if (wec) return self->readAnswer();
                                 self->sendBody();
                               });
      // Reading starts alongside the header write, not after the body, so a refusal sent early is
      // seen while chunks are still going out. One read and one write may be pending on a socket
      // together.
      self->readAnswer();
    });
  }

 private:
  void sendBody() {
    if (left_ == 0 || answered_) return;
    // The last chunk may be shorter. The default 8 MB body is 8388608 bytes, which makes 128
    // chunks of 65536.
    size_t n = static_cast<size_t>(std::min<std::uint64_t>(left_, chunk_.size()));
    boost::asio::async_write(
        socket_, boost::asio::buffer(chunk_.data(), n),
        [self = shared_from_this()](boost::system::error_code ec, size_t sent) {
          // A write that fails part way still reports what it had sent, so those bytes are counted
          // before ec is looked at. A failed write does not finish the client; the pending read
          // does that.
          self->tally_.bodyBytesSent += sent;
          self->left_ -= sent;
          if (!ec) self->sendBody();
        });
  }

  void readAnswer() {
    if (reading_) return;
    reading_ = true;
    // A single read of at most 4096 bytes is enough, as just the status line is kept. If no line
    // end came with it, find gives npos and the whole text becomes the key.
    socket_.async_read_some(boost::asio::buffer(answer_),
                            [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                              if (!ec && n > 0) {
                                std::string text(self->answer_.data(), n);
                                self->tally_.answers[text.substr(0, text.find("\r\n"))]++;
                                self->answered_ = true;
                              }
                              self->finish();
                            });
  }

  void finish() {
    // Reached after a failed connect or when the read ends. Each client thus adds one to either
    // answers or unanswered, which the sampler in main relies on to know when all are done.
    if (!answered_ && !finished_) tally_.unanswered++;
    finished_ = true;
    boost::system::error_code ignored;
    // Closing also cancels a body write still under way; its handler then runs with an error and
    // sends no further chunk.
    socket_.close(ignored);
  }

  tcp::socket socket_;
  tcp::endpoint endpoint_;
  std::string header_;
  std::uint64_t left_;
  const std::vector<char>& chunk_;
  Tally& tally_;
  std::array<char, 4096> answer_{};
  bool reading_ = false;
  bool answered_ = false;
  bool finished_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Abuse run: many large bodies at once; prints the service's memory"};
  unsigned short port = 8300;
  int pid = 0;
  int connections = 1000;
  std::string mode = "upload";
  double bodyMb = 8;
  int seconds = 60;
  app.add_option("--port", port, "the service's port")->capture_default_str();
  app.add_option("--pid", pid, "the service's process id, for its memory")->required();
  app.add_option("--connections", connections, "connections at once")->capture_default_str();
  app.add_option("--mode", mode,
                 "upload: unauthenticated picture uploads; form: large forms to a public "
                 "endpoint")
      ->check(CLI::IsMember({"upload", "form"}))
      ->capture_default_str();
  app.add_option("--body-mb", bodyMb, "body size of each request")->capture_default_str();
  app.add_option("--seconds", seconds, "stop after this long")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  const auto bodyBytes = static_cast<std::uint64_t>(bodyMb * 1024 * 1024);
  std::string header =
      mode == "upload"
          ? "POST /api/streamer/upload_image?streamer_token=none HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: multipart/form-data; boundary=B\r\n"
          : "POST /api/v2/get_watcher_info HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n";
  // The full size is announced up front, so the service can refuse a request from its header
  // alone, before it has read the body.
  header += "Content-Length: " + std::to_string(bodyBytes) + "\r\n\r\n";
  // All clients send from this one 64 KB block, so the run's own memory does not grow with the
  // body size.
  const std::vector<char> chunk(64 * 1024, 'a');

  boost::asio::io_context io;
  tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
  Tally tally;
  const double before = residentMb(pid);
  double peak = before;
  const auto started = Clock::now();
  for (int i = 0; i < connections; ++i) {
    std::make_shared<Client>(io, endpoint, header, bodyBytes, chunk, tally)->start();
  }
  // Samples the service's memory and ends the run once every connection is
  // answered or closed, or the time is up.
  boost::asio::steady_timer sampler(io);
  // The function re-arms the timer that calls it again, and captures main's locals by reference.
  // They stay in scope until io.run() has returned.
  std::function<void()> sample = [&] {
    peak = std::max(peak, residentMb(pid));
    int done = tally.unanswered;
    for (const auto& [line, count] : tally.answers) done += count;
    // Stopping at the time limit leaves the remaining handlers unrun, so connections still open
    // then appear neither among the answers nor as unanswered.
    if (done >= connections || Clock::now() - started > std::chrono::seconds(seconds)) {
      return io.stop();
    }
    sampler.expires_after(std::chrono::milliseconds(50));
    sampler.async_wait([&](boost::system::error_code ec) {
      if (!ec) sample();
    });
  };
  // The first call arms the timer before the loop runs. The reported peak is the highest of
  // samples taken about 50 ms apart.
  sample();
  io.run();
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  std::this_thread::sleep_for(std::chrono::seconds(3));  // let the service close what is left
  const double after = residentMb(pid);

  std::cout << "mode " << mode << ", " << connections << " connections, " << bodyMb
            << " MB body each, " << elapsed << " s\n";
  for (const auto& [line, count] : tally.answers)
    std::cout << "  " << count << " x " << line << "\n";
  std::cout << "  " << tally.unanswered << " without an answer\n";
  std::cout << "  body bytes the service took: " << tally.bodyBytesSent / (1024.0 * 1024.0)
            << " MB of " << connections * bodyMb << " MB offered\n";
  std::cout << "service resident memory: before " << before << " MB, peak " << peak << " MB, after "
            << after << " MB\n";
  return 0;
}
