#pragma once

#include <string>

namespace tulva::crowd {

struct SoakOptions {
  int watchers = 8;
  double minutes = 1;
  std::string serviceBinary;
  std::string self;  // this program, to start the workers
};

// Watchers vote, like and guess against a service and broker of their own
// while replies fail, get lost and hang, the broker restarts and the
// service is killed; prints what was made, what was counted and how long
// each phone took to converge after each fault. 0 when everything agrees.
int runSoak(const SoakOptions& options);

}  // namespace tulva::crowd
