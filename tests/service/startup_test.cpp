// Starting the service: options, and a clear refusal when it cannot run.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "harness.h"

namespace tulva::test {
namespace {

struct Outcome {
  int exitCode;
  std::string output;
};

Outcome run(std::vector<std::string> args) {
  args.insert(args.begin(), TULVA_SERVICE_BINARY);
  ChildProcess child;
  child.start(args, "", true);
  std::string output;
  child.waitForLine(
      [&](const std::string& line) {
        output += line + "\n";
        return false;
      },
      std::chrono::seconds(20));
  int status = child.wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(Startup, RefusesWhatItCannotUse) {
  std::string dir = makeTempDir("tulva-startup-");
  std::string file = dir + "/plain-file";
  std::ofstream(file) << "x";
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string takenPort = std::to_string(ntohs(addr.sin_port));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  std::vector<Case> cases = {
      {"unknown option", {"--no-such-option"}, "--no-such-option"},
      {"bad durability", {"--durability", "sometimes"}, "durability"},
      {"bad broker address", {"--broker", "localhost:port", "--data", dir + "/a"}, "--broker"},
      {"port in use", {"--port", takenPort, "--data", dir + "/b", "--broker", ""}, "cannot listen"},
      {"data directory under a file", {"--data", file + "/data", "--broker", ""}, "data directory"},
  };
  for (const auto& c : cases) {
    Outcome outcome = run(c.args);
    EXPECT_NE(outcome.exitCode, 0) << c.name << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.name << "\n"
                                                                 << outcome.output;
  }
  close(holder);
  std::filesystem::remove_all(dir);
}

TEST(Startup, HelpListsTheOptions) {
  Outcome help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option :
       {"--address", "--port", "--data", "--broker", "--durability", "--dev", "--seed",
        "--auto-approve-ms", "--admin-key", "--admin-key-file", "--assets"}) {
    EXPECT_NE(help.output.find(option), std::string::npos) << option;
  }
}

TEST(AdminSubcommand, SendsACommandAndReportsItsOutcome) {
  ServiceProcess service("", {"--seed", "demo"});
  service.start();
  std::string url = "http://127.0.0.1:" + std::to_string(service.port());
  Outcome topup = run({"admin", "--url", url, "--admin-key", service.adminKey(), "topup",
                       "uid=watcher8", "amount=7"});
  EXPECT_EQ(topup.exitCode, 0) << topup.output;
  EXPECT_NE(topup.output.find("\"balance\":7"), std::string::npos) << topup.output;

  Outcome wrongKey = run({"admin", "--url", url, "--admin-key", "not-the-key", "stats"});
  EXPECT_EQ(wrongKey.exitCode, 1) << wrongKey.output;
  Outcome elsewhere = run({"admin", "--url", "http://192.0.2.1:80", "--admin-key", "k", "stats"});
  EXPECT_EQ(elsewhere.exitCode, 2) << elsewhere.output;
  Outcome badField =
      run({"admin", "--url", url, "--admin-key", service.adminKey(), "topup", "uid"});
  EXPECT_EQ(badField.exitCode, 2) << badField.output;
}

}  // namespace
}  // namespace tulva::test
