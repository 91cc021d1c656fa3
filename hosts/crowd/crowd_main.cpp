// tulva-crowd: many headless watchers against the real service and broker.
//   tulva-crowd soak --watchers N --minutes M   faults, then what was made against what was counted
//   tulva-crowd room --watchers N [--report F]  a big room's figures and an HTML report
//   tulva-crowd worker ...                      one process of phones (started by the two above)

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <filesystem>

#include "crowd_worker.h"
#include "processes.h"
#include "room.h"
#include "soak.h"

#ifndef TULVA_SERVICE_BINARY
#error "TULVA_SERVICE_BINARY must name the service executable"
#endif

// Exactly one subcommand must be given, so a run that is neither soak nor room falls through to
// worker at the end. Options left off the command line keep what their structs held before
// parsing.
int main(int argc, char** argv) {
  CLI::App app("Crowds of headless watchers against the real service and broker");
  app.require_subcommand(1);

  tulva::crowd::SoakOptions soak;
  // Set before the option is added, so that capture_default_str shows this path in the help and
  // --service-binary can still replace it.
  soak.serviceBinary = TULVA_SERVICE_BINARY;
  auto* soakCommand =
      app.add_subcommand("soak", "watchers under faults; exits 1 when counts differ");
  soakCommand->add_option("--watchers", soak.watchers, "phones")
      ->capture_default_str()
      ->check(CLI::Range(1, 20000));
  soakCommand->add_option("--minutes", soak.minutes, "length")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 1440.0));
  soakCommand->add_option("--service-binary", soak.serviceBinary, "the service to start")
      ->capture_default_str();

  tulva::crowd::RoomOptions room;
  room.serviceBinary = TULVA_SERVICE_BINARY;
  auto* roomCommand =
      app.add_subcommand("room", "a room of watchers: rates, fan-out, cost per watcher");
  roomCommand->add_option("--watchers", room.watchers, "phones")
      ->capture_default_str()
      ->check(CLI::Range(1, 50000));
  roomCommand->add_option("--report", room.reportPath, "the HTML report to write")
      ->capture_default_str();
  roomCommand->add_option("--service-binary", room.serviceBinary, "the service to start")
      ->capture_default_str();

  tulva::crowd::WorkerOptions worker;
  auto* workerCommand =
      app.add_subcommand("worker", "one process of phones (started by soak and room)");
  workerCommand->add_option("--service", worker.service)->required();
  workerCommand->add_option("--broker", worker.broker)->required();
  workerCommand->add_option("--phone-broker-credentials", worker.phoneCredentials);
  workerCommand->add_option("--uid-prefix", worker.uidPrefix);
  workerCommand->add_option("--first", worker.first);
  workerCommand->add_option("--count", worker.count)->required();
  workerCommand->add_option("--seed", worker.seed);

  // On a bad value, such as 0 watchers, or on --help, this macro returns from main, so no process
  // has been started by then.
  CLI11_PARSE(app, argc, argv);

  char self[PATH_MAX] = {};
  // readlink writes no terminating zero, so the string is built from the returned length. On
  // failure argv[0] stands in, which works only while it still leads to this executable.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string selfPath = n > 0 ? std::string(self, static_cast<size_t>(n)) : argv[0];
  if (*soakCommand) {
    soak.self = selfPath;
    return tulva::crowd::runSoak(soak);
  }
  if (*roomCommand) {
    room.self = selfPath;
    return tulva::crowd::runRoom(room);
  }
  // The limit is raised before any phone exists, because each phone holds a broker connection of
  // its own besides its HTTP calls.
  tulva::crowd::raiseDescriptorLimit();
  return tulva::crowd::runWorker(worker);
}
