#pragma once

#include <string>

namespace tulva::crowd {

struct RoomOptions {
  int watchers = 1000;
  std::string reportPath = "tulva-room-report.html";
  std::string serviceBinary;
  std::string self;
};

// A room of watchers following a vote, a like drive and a riddle, with the
// same payload's fan-out straight through the broker beside it; prints the
// figures and writes an HTML report.
int runRoom(const RoomOptions& options);

}  // namespace tulva::crowd
