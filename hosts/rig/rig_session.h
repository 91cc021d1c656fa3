#pragma once

// A phone's session as one file, for a bug report: what the phone is, its
// cache, its panels (requests and replies, pushes, events) and every input a
// person gave, each with what it went to and the page's scene right after.
// The same file plays the session again on a new room: the inputs go, in
// order and at their pace, to the views that look like the ones they went to
// (node ids differ from one run to the next).

#include <cstdint>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "rig_phone.h"

namespace tulva::rig {

constexpr int kSessionFileVersion = 1;

class SessionRecorder {
 public:
  // The latest steps kept; a file of a long session starts at the oldest kept.
  static constexpr std::size_t kMaxSteps = 60;

  // `input` as the tab sent it (page, action, text, offset), `target` what the
  // input went to (describeView, or null), `scene` the page's snapshot after.
  void record(std::int64_t at, const Json& input, Json target, Json scene);
  Json steps() const;

 private:
  std::deque<Json> steps_;
};

// The whole file: `phone` as the tab describes it, `panels` as PhoneLog
// keeps them, `scenes` every open page's snapshot now. A file is for passing
// on: tokens and sessions in it (a cache entry, a form field, a reply's
// field, in the JSON texts too) read "[redacted]".
Json sessionFile(const Json& phone, const Json& cache, const Json& panels, const Json& steps,
                 const Json& scenes);

struct ReplayStep {
  std::string page;
  std::string action;
  Json target;  // {kind, tag, text}
  std::string text;
  double offset = 0;
  std::int64_t afterMs = 0;  // since the step before
};

struct Replay {
  PhoneProfile profile;
  std::vector<ReplayStep> steps;
};

// What a session file asks to play again, or what is wrong with it.
std::variant<Replay, std::string> parseReplay(const Json& file);

}  // namespace tulva::rig
