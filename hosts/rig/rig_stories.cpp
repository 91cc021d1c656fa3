/*
 * Turns story files into checked Story values. loadStories takes the .json files of a directory in
 * name order, screens name and size, parses the JSON and hands it to parseStory, which calls
 * parsePhone for each listed phone. The small field readers share one convention: they return
 * nothing on success and a message on failure, and write their output only when the value fits.
 * The first message ends the parse, so a Story comes back whole or not at all; loadStories notes
 * the message under the file's name and goes on with the next file. No state is kept between
 * calls.
 */
#include "rig_stories.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tulva::rig {

namespace {

// parseStory's message spells these names out by hand, as parsePhone's does for the pages below,
// so a name added to either list has to be added to its message too.
const std::vector<std::string> kStoryResources = {"vote", "paidVote", "riddle", "like"};
const std::vector<std::string> kStoryPages = {"overlay", "lottery", "console"};
constexpr std::size_t kMaxStoryBytes = 64 * 1024;
constexpr std::size_t kMaxExpectedTexts = 32;

// An empty uid is refused here because textField checks only the upper limit and lets an empty
// text through.
bool safeUid(const std::string& uid) {
  return !uid.empty() && uid.size() <= 63 && std::all_of(uid.begin(), uid.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// An absent optional field leaves `out` as it was, so the caller puts the default there first. The
// limit counts bytes, not characters: 1024 bytes hold at most 341 Chinese characters of three
// bytes each.
std::optional<std::string> textField(const Json& object, const char* key, std::size_t maxBytes,
                                     std::string& out, bool required) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) return std::string("\"") + key + "\" is missing";
    return std::nullopt;
  }
  if (!it->is_string() || it->get_ref<const std::string&>().size() > maxBytes)
    return std::string("\"") + key + "\" must be a text of at most " + std::to_string(maxBytes) +
           " bytes";
  out = it->get<std::string>();
  return std::nullopt;
}

// Absence is no problem and leaves `out` untouched, so the struct's default stands. Both ends of
// the range are allowed. A number written as 5.0 is refused, since the JSON library keeps it as a
// floating-point value.
std::optional<std::string> intField(const Json& object, const char* key, int min, int max,
                                    int& out) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // The range is compared in long long, before the value is narrowed to int: 5000000000 is refused
  // as too large instead of being cut down to something that might fit.
  if (!it->is_number_integer() || it->get<long long>() < min || it->get<long long>() > max)
    return std::string("\"") + key + "\" must be a whole number from " + std::to_string(min) +
           " to " + std::to_string(max);
  out = it->get<int>();
  return std::nullopt;
}

std::optional<std::string> boolField(const Json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (!it->is_boolean()) return std::string("\"") + key + "\" must be true or false";
  out = it->get<bool>();
  return std::nullopt;
}

std::variant<StoryPhone, std::string> parsePhone(const Json& p) {
  if (!p.is_object()) return std::string("every phone must be an object");
  StoryPhone phone;
  std::string text;
  if (auto problem = textField(p, "role", 16, phone.role, false)) return *problem;
  if (phone.role != "streamer" && phone.role != "watcher")
    return std::string("\"role\" must be \"streamer\" or \"watcher\"");
  // Without a uid the field stays empty, which openStory takes as the request to pick an account
  // itself. An explicit null is not the same as leaving it out: it fails the text check.
  if (p.contains("uid")) {
    if (auto problem = textField(p, "uid", 63, text, true)) return *problem;
    if (!safeUid(text)) return std::string("\"uid\" may hold letters, digits, _ and - only");
    phone.uid = text;
  }
  // `text` is reused from field to field, so the default has to be set again before each read;
  // otherwise a phone without "os" would be judged by its uid.
  text = "ios";
  if (auto problem = textField(p, "os", 16, text, false)) return *problem;
  if (text != "ios" && text != "android")
    return std::string("\"os\" must be \"ios\" or \"android\"");
  phone.os = text == "android" ? platform::Os::android : platform::Os::ios;
  text = "portraitHalf";
  if (auto problem = textField(p, "layout", 16, text, false)) return *problem;
  auto layout = parseLayout(text);
  if (!layout)
    return std::string("\"layout\" must be \"portraitFull\", \"portraitHalf\" or \"landscape\"");
  phone.layout = *layout;
  if (auto problem = boolField(p, "loggedIn", phone.loggedIn)) return *problem;
  if (auto pages = p.find("pages"); pages != p.end()) {
    if (!pages->is_array()) return std::string("\"pages\" must be a list");
    for (const Json& page : *pages) {
      if (!page.is_string() || std::find(kStoryPages.begin(), kStoryPages.end(),
                                         page.get<std::string>()) == kStoryPages.end())
        return std::string("\"pages\" may name \"overlay\", \"lottery\" and \"console\"");
      phone.pages.push_back(page.get<std::string>());
    }
  }
  if (auto expect = p.find("expect"); expect != p.end()) {
    if (!expect->is_object()) return std::string("\"expect\" must be an object");
    if (auto texts = expect->find("texts"); texts != expect->end()) {
      if (!texts->is_array() || texts->size() > kMaxExpectedTexts)
        return "\"expect.texts\" must list at most " + std::to_string(kMaxExpectedTexts) + " texts";
      for (const Json& t : *texts) {
        if (!t.is_string() || t.get_ref<const std::string&>().empty() ||
            t.get_ref<const std::string&>().size() > 256)
          return std::string("every expected text must be a text of 1 to 256 bytes");
        phone.expectTexts.push_back(t.get<std::string>());
      }
    }
    if (auto shot = expect->find("screenshot"); shot != expect->end()) {
      // Without its last four bytes the name must pass validStoryName: "win-1.png" leaves "win-1",
      // while ".png" and "abc" both leave nothing and are refused. A screenshot entry that is not
      // an object has no "file" to find and is reported as missing it.
      std::string file;
      if (auto problem = textField(*shot, "file", 64, file, true))
        return "expect.screenshot: " + *problem;
      // A file beside the story, never a path elsewhere.
      if (!validStoryName(file.substr(0, file.size() >= 4 ? file.size() - 4 : 0)) ||
          !file.ends_with(".png"))
        return std::string(
            "\"expect.screenshot.file\" must be NAME.png (lower-case letters, digits, dashes)");
      phone.expectScreenshot = file;
      if (auto tolerance = shot->find("tolerance"); tolerance != shot->end()) {
        if (!tolerance->is_number() || tolerance->get<double>() < 0 ||
            tolerance->get<double>() > 0.5)
          return std::string("\"expect.screenshot.tolerance\" must be a share from 0 to 0.5");
        phone.screenshotTolerance = tolerance->get<double>();
      }
    }
  }
  return phone;
}

}  // namespace

// Screenshot names go through this check as well, so allowing another character here allows it in
// both places.
bool validStoryName(const std::string& name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::variant<Story, std::string> parseStory(const std::string& name, const Json& document) {
  if (!document.is_object()) return std::string("a story must be a JSON object");
  Story story;
  story.name = name;
  if (auto problem = textField(document, "title", 128, story.title, true)) return *problem;
  if (auto problem = textField(document, "description", 1024, story.description, false))
    return *problem;

  auto phones = document.find("phones");
  if (phones == document.end() || !phones->is_array() || phones->empty() ||
      phones->size() > kMaxStoryPhones)
    return "\"phones\" must list 1 to " + std::to_string(kMaxStoryPhones) + " phones";
  for (const Json& p : *phones) {
    auto phone = parsePhone(p);
    if (auto* problem = std::get_if<std::string>(&phone)) return *problem;
    story.phones.push_back(std::get<StoryPhone>(phone));
  }
  // A streamer's phone without a uid gets the one seeded streamer account in openStory, and the
  // later steps act for a single streamer.
  if (std::count_if(story.phones.begin(), story.phones.end(),
                    [](const StoryPhone& p) { return p.role == "streamer"; }) > 1)
    return std::string("a story shows at most one streamer's phone");

  // Read before the crowd, because an answer there is accepted only when story.resource is already
  // set.
  if (auto interaction = document.find("interaction"); interaction != document.end()) {
    if (!interaction->is_object()) return std::string("\"interaction\" must be an object");
    std::string resource;
    if (auto problem = textField(*interaction, "resource", 16, resource, true)) return *problem;
    if (std::find(kStoryResources.begin(), kStoryResources.end(), resource) ==
        kStoryResources.end())
      return std::string("\"resource\" must be \"vote\", \"paidVote\", \"riddle\" or \"like\"");
    story.resource = resource;
    if (auto problem = boolField(*interaction, "end", story.end)) return *problem;
  }

  int total = 0;
  if (auto crowd = document.find("crowd"); crowd != document.end()) {
    if (!crowd->is_array()) return std::string("\"crowd\" must be a list");
    for (const Json& group : *crowd) {
      if (!group.is_object()) return std::string("every crowd entry must be an object");
      StoryCrowd entry;
      if (auto problem = intField(group, "count", 1, kMaxStoryCrowd, entry.count)) return *problem;
      // The default 0 lies outside the allowed 1 to 200, so a 0 left after intField can only mean
      // that the field was absent.
      if (entry.count == 0) return std::string("\"count\" is missing");
      if (auto problem = intField(group, "balance", 0, 100000, entry.balance)) return *problem;
      if (auto answer = group.find("answer"); answer != group.end()) {
        // The answer stays JSON because its type later decides how it is sent: a whole number as
        // an option, a text as a guess. An explicit null is neither and is refused; an account
        // that only joins the room leaves the field out.
        const bool option = answer->is_number_integer() && answer->get<long long>() >= 0 &&
                            answer->get<long long>() < 10;
        const bool guess = answer->is_string() && !answer->get_ref<const std::string&>().empty() &&
                           answer->get_ref<const std::string&>().size() <= 64;
        if (!option && !guess)
          return std::string("\"answer\" must be an option from 0 to 9 or a guess");
        if (!story.resource) return std::string("an \"answer\" needs an \"interaction\"");
        entry.answer = *answer;
      }
      total += entry.count;
      story.crowd.push_back(entry);
    }
  }
  // The limit holds for the sum as well as for each group: groups of 150 and 60 both pass the
  // range check, but their 210 accounts are refused here.
  if (total > kMaxStoryCrowd)
    return "a story's crowd holds at most " + std::to_string(kMaxStoryCrowd) + " accounts";

  if (auto lottery = document.find("lottery"); lottery != document.end()) {
    if (!lottery->is_object()) return std::string("\"lottery\" must be an object");
    // Absent fields keep StoryLottery's defaults, so an empty object is a valid lottery with one
    // winner, drawn after 300000 ms, that is five minutes.
    StoryLottery entry;
    if (auto problem = intField(*lottery, "winners", 1, 1000, entry.winners)) return *problem;
    if (auto problem = intField(*lottery, "delayMs", 0, 86400000, entry.delayMs)) return *problem;
    if (auto problem = boolField(*lottery, "draw", entry.draw)) return *problem;
    if (auto problem = intField(*lottery, "level", 0, 100, entry.level)) return *problem;
    if (auto problem = intField(*lottery, "price", 0, 100000, entry.price)) return *problem;
    story.lottery = entry;
  }
  return story;
}

std::vector<Story> loadStories(const std::string& dir, std::vector<std::string>* problems) {
  namespace fs = std::filesystem;
  std::vector<Story> stories;
  std::error_code ec;
  // No directory means no stories, and that is not reported as a problem.
  if (dir.empty() || !fs::is_directory(dir, ec)) return stories;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".json" && entry.is_regular_file(ec))
      files.push_back(entry.path());
  }
  // A directory is listed in no particular order; sorting keeps both the stories and the problems
  // in the same order from call to call.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string name = file.stem().string();
    auto complain = [&](const std::string& what) {
      if (problems != nullptr) problems->push_back(file.filename().string() + ": " + what);
    };
    if (!validStoryName(name)) {
      complain("a story's file name holds lower-case letters, digits and dashes only");
      continue;
    }
    // Checked before the file is read. If the size cannot be read, file_size returns the largest
    // possible value, so such a file is skipped here too.
    if (fs::file_size(file, ec) > kMaxStoryBytes) {
      complain("larger than 64 KiB");
      continue;
    }
    std::ifstream in(file);
    // With exceptions turned off, broken JSON gives a discarded value, so one bad file cannot stop
    // the rest from loading.
    const Json document = Json::parse(in, nullptr, false);
    if (document.is_discarded()) {
      complain("not JSON");
      continue;
    }
    auto story = parseStory(name, document);
    if (auto* problem = std::get_if<std::string>(&story)) {
      complain(*problem);
      continue;
    }
    stories.push_back(std::move(std::get<Story>(story)));
  }
  return stories;
}

}  // namespace tulva::rig
