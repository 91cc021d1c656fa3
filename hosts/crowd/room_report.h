#pragma once

// The room run's figures, and the one-file HTML report drawn from them.

#include <map>
#include <string>
#include <vector>

namespace tulva::crowd {

struct Second {
  double at = 0;                         // seconds since the run began
  std::map<std::string, long> requests;  // by endpoint
  long pushesShown = 0;
  long pushLinked = 0;
  long loggedIn = 0;
  std::string phase;
};

struct RoomFigures {
  int watchers = 0;
  int workers = 0;
  std::vector<double> fanoutMs;  // accepted vote -> a watcher's screen
  std::vector<double> rawMs;     // published -> a plain subscriber
  std::vector<Second> seconds;
  std::map<std::string, double> requestRate;  // by endpoint, per second of its phase
  std::map<std::string, long> requestTotal;
  double cpuMsPerWatcher = 0;
  double runSeconds = 0;
  double kibPerWatcher = 0;
  double secondsToEnter = 0;
  std::vector<std::pair<std::string, std::string>> notes;  // extra rows for the table
};

// p in [0, 1]; 0 for no samples.
double percentile(std::vector<double> samples, double p);
std::string roomReportHtml(const RoomFigures& figures);

}  // namespace tulva::crowd
