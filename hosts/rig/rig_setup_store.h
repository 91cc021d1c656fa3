#pragma once

// The phone set-up (which phones, their accounts, platforms, layouts, open
// pages and the panels their cards show) kept in a file under the rig's data
// directory, so a reload of the tab or a restart of the rig brings the same
// room back. A file that does not check out is set aside, never half used.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rig_phone.h"

namespace tulva::rig {

struct SavedPhone {
  PhoneProfile profile;
  std::vector<std::string> pages;
  // The interaction a page was opened on, where known (page → tag id): a
  // page reopens only while it is still there.
  std::map<std::string, std::string> shown;
  Json panels = Json::object();  // the card's own view state, as the tab reported it
};

// What is wrong with a card's panel state, if anything: an object of at most
// 16 short keys whose values are true/false, numbers or short texts.
std::optional<std::string> panelsProblem(const Json& panels);

Json setupDocument(const std::vector<SavedPhone>& phones);
std::variant<std::vector<SavedPhone>, std::string> parseSetup(const Json& document);

class SetupStore {
 public:
  // An empty directory keeps nothing.
  explicit SetupStore(std::string dataDir);
  bool enabled() const { return !file_.empty(); }
  const std::string& file() const { return file_; }

  // The saved set-up; nullopt with `problem` filled when the file is there
  // but broken (it is then renamed to setup.json.bad), or nothing was saved.
  std::optional<std::vector<SavedPhone>> load(std::string* problem);
  // Written whole to a side file and renamed over the old one.
  bool save(const std::vector<SavedPhone>& phones);

 private:
  std::string file_;
};

}  // namespace tulva::rig
