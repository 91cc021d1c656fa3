/*
 * Keeps the rig's phones in setup.json and checks whatever is read back. save() writes the output
 * of setupDocument; load() parses the file and hands it to parseSetup, which runs parsePhone on
 * each entry and panelsProblem on its panels. Checking stops at the first problem, and its text
 * travels up unchanged to the caller. One bad phone therefore refuses the whole document. A field
 * added to a phone has to be added both to setupDocument and to parsePhone, or it is lost between
 * runs.
 */
#include "rig_setup_store.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace tulva::rig {

namespace {

constexpr int kSetupVersion = 1;
constexpr std::size_t kMaxSavedPhones = 12;
constexpr std::size_t kMaxPanelKeys = 16;
constexpr std::size_t kMaxPanelText = 64;
constexpr std::size_t kMaxSetupBytes = 256 * 1024;

bool oneOf(const std::string& value, std::initializer_list<const char*> choices) {
  return std::any_of(choices.begin(), choices.end(), [&](const char* c) { return value == c; });
}

// Accepts 1 to maxBytes bytes of ASCII letters, digits, underscore and hyphen, or digits alone
// with digitsOnly. The ranges are spelled out so that the locale has no say, and a byte of a
// multi-byte UTF-8 character fails.
bool safeText(const Json& value, std::size_t maxBytes, bool digitsOnly = false) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > maxBytes) return false;
  return std::all_of(text.begin(), text.end(), [&](char c) {
    if (digitsOnly) return c >= '0' && c <= '9';
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::variant<SavedPhone, std::string> parsePhone(const Json& p) {
  if (!p.is_object()) return std::string("a phone is not an object");
  SavedPhone saved;
  PhoneProfile& profile = saved.profile;
  // A missing key reads as null here and below, so it fails the same type check as a value of the
  // wrong type and gives the same message.
  const Json role = p.value("role", Json());
  if (!role.is_string() || !oneOf(role.get<std::string>(), {"streamer", "watcher"}))
    return std::string("a phone's role is not streamer or watcher");
  profile.role = role.get<std::string>();
  if (!safeText(p.value("uid", Json()), 63)) return std::string("a phone's uid is not an account");
  // Indexing a const Json requires the key to exist, which the check above has just proved.
  profile.uid = p["uid"].get<std::string>();
  const Json os = p.value("os", Json());
  if (!os.is_string() || !oneOf(os.get<std::string>(), {"ios", "android"}))
    return std::string("a phone's os is not ios or android");
  profile.os = os.get<std::string>() == "android" ? platform::Os::android : platform::Os::ios;
  const Json layout = p.value("layout", Json());
  auto parsed = layout.is_string() ? parseLayout(layout.get<std::string>()) : std::nullopt;
  if (!parsed) return std::string("a phone's layout is unknown");
  profile.layout = *parsed;
  if (!p.value("loggedIn", Json()).is_boolean())
    return std::string("a phone's loggedIn is missing");
  profile.loggedIn = p["loggedIn"].get<bool>();
  if (!safeText(p.value("roomId", Json()), 16, true))
    return std::string("a phone's roomId is not digits");
  // The room id stays text, so leading zeros survive: 007 is not turned into 7.
  profile.roomId = p["roomId"].get<std::string>();
  const Json pages = p.value("pages", Json::array());
  if (!pages.is_array()) return std::string("a phone's pages are not a list");
  for (const Json& page : pages) {
    if (!page.is_string() || !oneOf(page.get<std::string>(), {"overlay", "lottery", "console"}))
      return std::string("a phone's pages name an unknown page");
    saved.pages.push_back(page.get<std::string>());
  }
  const Json shown = p.value("shown", Json::object());
  if (!shown.is_object()) return std::string("a phone's shown tags are not an object");
  for (auto it = shown.begin(); it != shown.end(); ++it) {
    // The pages must be parsed before this point, since each key is looked up in saved.pages. With
    // pages holding only lottery, a shown entry for console is refused.
    if (std::find(saved.pages.begin(), saved.pages.end(), it.key()) == saved.pages.end() ||
        !safeText(it.value(), 63))
      return std::string("a phone's shown tags name a page it does not open, or no tag id");
    saved.shown[it.key()] = it.value().get<std::string>();
  }
  const Json panels = p.value("panels", Json::object());
  if (auto problem = panelsProblem(panels)) return *problem;
  saved.panels = panels;
  return saved;
}

}  // namespace

// Returns the first problem, or nothing when the panels can be stored. Values must be flat: null,
// lists and objects are refused, while an empty text is accepted.
std::optional<std::string> panelsProblem(const Json& panels) {
  if (!panels.is_object()) return std::string("\"panels\" must be an object");
  if (panels.size() > kMaxPanelKeys) return std::string("\"panels\" holds too many entries");
  for (auto it = panels.begin(); it != panels.end(); ++it) {
    if (it.key().empty() || it.key().size() > 32) return std::string("a panel key is too long");
    const Json& v = it.value();
    // JSON has no NaN or infinity. dump() would write them as null, which this same check would
    // refuse on the next load.
    const bool ok = v.is_boolean() || (v.is_number() && std::isfinite(v.get<double>())) ||
                    (v.is_string() && v.get_ref<const std::string&>().size() <= kMaxPanelText);
    if (!ok) return "panel entry \"" + it.key() + "\" must be true/false, a number or a short text";
  }
  return std::nullopt;
}

// The inverse of parseSetup: the key names and the os and layout words must stay the ones
// parsePhone accepts.
Json setupDocument(const std::vector<SavedPhone>& phones) {
  Json list = Json::array();
  for (const SavedPhone& saved : phones) {
    const PhoneProfile& p = saved.profile;
    list.push_back({{"role", p.role},
                    {"uid", p.uid},
                    {"os", p.os == platform::Os::android ? "android" : "ios"},
                    {"layout", layoutName(p.layout)},
                    {"loggedIn", p.loggedIn},
                    {"roomId", p.roomId},
                    {"pages", saved.pages},
                    {"shown", saved.shown},
                    {"panels", saved.panels}});
  }
  return {{"version", kSetupVersion}, {"phones", list}};
}

std::variant<std::vector<SavedPhone>, std::string> parseSetup(const Json& document) {
  if (!document.is_object()) return std::string("not a JSON object");
  // Comparing as Json lets a missing version or the text "1" fail without an exception.
  if (document.value("version", Json()) != Json(kSetupVersion))
    return "not version " + std::to_string(kSetupVersion);
  const Json phones = document.value("phones", Json());
  if (!phones.is_array() || phones.size() > kMaxSavedPhones)
    return "\"phones\" must list at most " + std::to_string(kMaxSavedPhones) + " phones";
  std::vector<SavedPhone> out;
  for (const Json& p : phones) {
    auto phone = parsePhone(p);
    if (auto* problem = std::get_if<std::string>(&phone)) return *problem;
    SavedPhone& saved = std::get<SavedPhone>(phone);
    // Accounts must be unique within a set-up. The list is capped at 12 phones, so scanning the
    // earlier ones each time costs little.
    const bool twice = std::any_of(out.begin(), out.end(), [&](const SavedPhone& other) {
      return other.profile.uid == saved.profile.uid;
    });
    if (twice) return "two phones use the account " + saved.profile.uid;
    out.push_back(std::move(saved));
  }
  return out;
}

SetupStore::SetupStore(std::string dataDir) {
  // Without a data directory file_ stays empty.
  if (!dataDir.empty()) file_ = (std::filesystem::path(dataDir) / "setup.json").string();
}

// An empty result has two meanings: there was nothing to load, and problem is left untouched, or
// the file was refused, and problem says why.
std::optional<std::vector<SavedPhone>> SetupStore::load(std::string* problem) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!enabled() || !fs::exists(file_, ec)) return std::nullopt;
  std::string why;
  std::optional<std::vector<SavedPhone>> phones;
  // The size is checked first, so an oversized file is never read into memory.
  if (fs::file_size(file_, ec) > kMaxSetupBytes) {
    why = "larger than 256 KiB";
  } else {
    std::ifstream in(file_);
    // With exceptions turned off, malformed input yields a discarded value, reported below as not
    // JSON.
    const Json document = Json::parse(in, nullptr, false);
    auto parsed = document.is_discarded()
                      ? std::variant<std::vector<SavedPhone>, std::string>(std::string("not JSON"))
                      : parseSetup(document);
    if (auto* list = std::get_if<std::vector<SavedPhone>>(&parsed)) {
      phones = std::move(*list);
    } else {
      why = std::get<std::string>(parsed);
    }
  }
  // Once the file has been moved to setup.json.bad, the next load finds none and reports no
  // problem. A later refused file replaces the earlier .bad one.
  if (!phones) {
    // Kept for a person to look at; the rig starts with the default room.
    fs::rename(file_, file_ + ".bad", ec);
    if (problem != nullptr) *problem = why;
  }
  return phones;
}

bool SetupStore::save(const std::vector<SavedPhone>& phones) {
  if (!enabled()) return false;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(file_).parent_path(), ec);
  // The new text goes to a side file in the same directory, so the rename stays within one file
  // system and setup.json is not overwritten piece by piece.
  const std::string side = file_ + ".tmp";
  {
    // The inner block closes the stream, and so flushes it, before the rename.
    std::ofstream out(side, std::ios::trunc);
    out << setupDocument(phones).dump(2) << "\n";
    if (!out) return false;
  }
  // The rename replaces an existing setup.json. If it fails, the old set-up remains in place and
  // save() returns false.
  fs::rename(side, file_, ec);
  return !ec;
}

}  // namespace tulva::rig
