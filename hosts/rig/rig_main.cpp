// tulva-rig: a streamer and watchers side by side in a browser, each a real
// host of the plug-in on the reference service and the broker.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "rig.h"

using namespace tulva::rig;

// Returns 2 when a setting cannot be used or the port cannot be listened on, 1 when an exception
// ends the run, and 0 after a signal. CLI11_PARSE returns by itself with the library's code for
// bad options and for --help.
int main(int argc, char** argv) {
  CLI::App app{
      "Tulva developer rig: simulated phones on the reference service, drawn in a browser"};
  std::string address = "127.0.0.1";
  unsigned short port = 8400;
  std::string service = "http://127.0.0.1:8300/";
  std::string broker = "127.0.0.1:1883";
  std::string consoleAccountFile;
  std::string phoneAccountFile;
  std::string webDir = TULVA_RIG_WEB_DIR;
  std::string seedText;
  int watchers = 2;
  std::string dataDir;
  std::string storiesDir = TULVA_RIG_STORIES_DIR;
  app.add_option("--address", address, "address to listen on (loopback)")->capture_default_str();
  app.add_option("--port", port, "port of the browser page; 0 picks a free one")
      ->capture_default_str();
  app.add_option("--service", service, "root address of the reference service")
      ->capture_default_str();
  app.add_option("--broker", broker, "MQTT broker HOST:PORT")->capture_default_str();
  app.add_option("--broker-credentials", consoleAccountFile,
                 "file with the push console's broker account, USER:PASSWORD (default: anonymous)")
      ->check(CLI::ExistingFile);
  app.add_option("--phone-broker-credentials", phoneAccountFile,
                 "file with the phones' broker account, USER:PASSWORD (default: anonymous)")
      ->check(CLI::ExistingFile);
  app.add_option("--web", webDir, "directory of the browser page")->capture_default_str();
  app.add_option("--seed", seedText, "the service's tulva-seed JSON (ids of the demo data)");
  app.add_option("--watchers", watchers, "watcher phones to start with")->capture_default_str();
  app.add_option("--data", dataDir,
                 "directory where the phone set-up is kept across restarts (none: not kept)");
  bool reopenPages = false;
  app.add_flag("--reopen-pages", reopenPages,
               "open again the pages a restored phone had (only for a service that kept its data)");
  app.add_option("--stories", storiesDir, "directory of the story files")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  RigOptions options;
  // Phones build addresses by putting "api/..." or "dev/login" straight after the root, and cut
  // the root off again for their log, so it has to end in a slash.
  if (!service.empty() && service.back() != '/') service += '/';
  options.services.root = service;
  // Without a colon rfind gives npos, so the whole text becomes the host and the port falls back
  // to 1883.
  const auto colon = broker.rfind(':');
  options.services.brokerHost = broker.substr(0, colon);
  try {
    // std::stoi throws on an empty or non-numeric port and on one too large for an int; all of
    // these end in the message below.
    options.services.brokerPort =
        colon == std::string::npos ? 1883 : std::stoi(broker.substr(colon + 1));
  } catch (...) {
    std::cerr << "tulva-rig: bad --broker " << broker << "\n";
    return 2;
  }
  // The pairs hold pointers so that the account read lands in options. An empty file name leaves
  // its account unset, which means anonymous.
  for (auto [file, account] : {std::pair{&consoleAccountFile, &options.services.consoleAccount},
                               std::pair{&phoneAccountFile, &options.services.phoneAccount}}) {
    if (file->empty()) continue;
    std::string why;
    *account = BrokerAccount::read(*file, why);
    if (!*account) {
      std::cerr << "tulva-rig: " << why << "\n";
      return 2;
    }
  }
  // The process id keeps two rigs on one machine apart, so the removal at the end takes away this
  // rig's files alone.
  options.services.scratchDir =
      (std::filesystem::temp_directory_path() / ("tulva-rig-" + std::to_string(::getpid())))
          .string();
  // The admin key comes from the environment, never from the command line
  // (where every local user could read it).
  if (const char* key = std::getenv("TULVA_ADMIN_KEY"); key != nullptr && *key != '\0')
    options.adminKey = key;
  // A count outside the range is moved to its nearer end: 20 starts 8 watchers and -3 starts none.
  options.initialWatchers = std::clamp(watchers, 0, 8);
  options.dataDir = dataDir;
  options.reopenPages = reopenPages;
  options.storiesDir = storiesDir;
  if (!seedText.empty()) {
    // With exceptions off, text that is not JSON gives a discarded value, which is no object and
    // so becomes an empty seed.
    options.seed = tulva::platform::Json::parse(seedText, nullptr, false);
    if (!options.seed.is_object()) options.seed = tulva::platform::Json::object();
  }

  try {
    // One thread runs this context, which is why the phones can share state without locks.
    boost::asio::io_context io(1);
    // Declared before the server, whose handlers come from it, so that the server is destroyed
    // first.
    Rig rig(io, options);
    std::unique_ptr<RigServer> server;
    try {
      server = std::make_unique<RigServer>(io, address, port, webDir, rig.browserHandlers());
    } catch (const std::exception& e) {
      std::cerr << "tulva-rig: cannot listen on " << address << ":" << port << ": " << e.what()
                << "\n";
      return 2;
    }
    server->start();
    rig.start();
    // Asks the server for its port, since with --port 0 the number is not known until it listens.
    std::cout << "tulva-rig listening on http://" << address << ":" << server->port() << "/"
              << std::endl;
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    // stop() makes run() return without waiting for handlers still queued.
    signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
    io.run();
    std::error_code ec;
    // The error_code form does not throw, so a file that cannot be removed does not change the
    // exit code. A directory that was never created is no error.
    std::filesystem::remove_all(options.services.scratchDir, ec);
  } catch (const std::exception& e) {
    std::cerr << "tulva-rig: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
