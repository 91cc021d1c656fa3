#pragma once

// Runs a scenario (JSON Lines, one event a line) against pages on a headless
// host and writes the transcript (JSON Lines). The format is a contract that
// other tools rely on: it may grow, never change.

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "foundation/page.h"
#include "headless/headless_host.h"

namespace tulva::headless {

class ScriptRunner {
 public:
  using PageFactory = std::function<std::unique_ptr<Page>(const std::string&, platform::Host&)>;
  // Pages come from the core's registry unless a test brings its own.
  explicit ScriptRunner(std::ostream& out, PageFactory factory = {});
  ~ScriptRunner();

  // Returns 0 when every event was carried out, 2 at the first one that
  // could not be (after printing its error record).
  int run(std::istream& in);
  // One event; false (with `why` set) when it cannot be carried out.
  bool step(const Json& event, std::string& why);

  HeadlessHost& host() { return host_; }
  Page* page() { return page_.get(); }

 private:
  bool setHost(const Json& properties, std::string& why);
  bool open(const Json& name, std::string& why);
  bool call(const Json& event, std::string& why);
  bool reply(const Json& args, std::string& why);
  bool gesture(const Json& selector, bool longPress, std::string& why);
  bool type(const Json& args, std::string& why);
  bool scroll(const Json& args, std::string& why);
  bool window(const Json& which, std::string& why);
  void flush();

  std::ostream& out_;
  PageFactory factory_;
  HeadlessHost host_;
  std::unique_ptr<Page> page_;
};

}  // namespace tulva::headless
