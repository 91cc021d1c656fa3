#pragma once

// Stories: saved states of a room, one JSON file each (the format is in
// stories/README.md). A story names the phones to show and what the room
// holds when it opens (a running interaction with its participants, a
// lottery with its winners); the rig sets it up through the service and the
// phones, as people would have.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rig_phone.h"

namespace tulva::rig {

struct StoryPhone {
  std::string role = "watcher";
  std::optional<std::string> uid;  // none: the next free seeded account of the role
  platform::Os os = platform::Os::ios;
  Layout layout = Layout::portraitHalf;
  bool loggedIn = true;
  std::vector<std::string> pages;  // opened once the room is ready
  // What the phone must show once the story is ready: texts somewhere on its
  // pages, and a picture of its screen (a file beside the story, compared by
  // the headless story run within `tolerance`, the share of pixels that may
  // differ).
  std::vector<std::string> expectTexts;
  std::optional<std::string> expectScreenshot;
  double screenshotTolerance = 0.02;
};

// Accounts made for the story that take part without a phone.
struct StoryCrowd {
  int count = 0;
  Json answer;  // a vote's option index, a riddle's guess, or null: only in the room
  int balance = 1000;
};

struct StoryLottery {
  int winners = 1;
  int delayMs = 300000;
  bool draw = false;
  int level = 0;  // the platform level a watcher needs
  int price = 0;  // 萤币 to take part
};

struct Story {
  std::string name;  // the file's name without .json
  std::string title;
  std::string description;
  std::vector<StoryPhone> phones;
  std::optional<std::string> resource;  // the seed's resource: vote, paidVote, riddle, like
  bool end = false;                     // end the interaction once everyone took part
  std::vector<StoryCrowd> crowd;
  std::optional<StoryLottery> lottery;
};

constexpr int kMaxStoryCrowd = 200;
constexpr int kMaxStoryPhones = 8;

// The story in `document`, or what is wrong with it.
std::variant<Story, std::string> parseStory(const std::string& name, const Json& document);
// Every story in `dir` that parses, by name; the broken ones are listed in
// `problems` ("file: what is wrong").
std::vector<Story> loadStories(const std::string& dir, std::vector<std::string>* problems);
// A story name is a file name: lower-case letters, digits and dashes.
bool validStoryName(const std::string& name);

}  // namespace tulva::rig
