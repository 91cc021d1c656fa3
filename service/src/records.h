#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "database.h"
// Records store an interaction type as its number (`t`).
#include "foundation/interaction_type.h"

namespace tulva::service {

// Right guessers after which the service ends a riddle by itself.
inline constexpr std::int64_t kRiddleGuesserLimit = 50;
// Persons per page of the participant and reward lists: as many as a riddle can
// have right guessers, so the streamer's poll gets them all in one page.
inline constexpr std::int64_t kPersonPageSize = kRiddleGuesserLimit;
// Tags per page of the history list.
inline constexpr std::int64_t kHistoryPageSize = 20;

std::int64_t nowMillis();

struct TagRow {
  std::int64_t seq = 0;
  std::string id;
  int t = 0;
  std::string streamerUid;
  std::string platformId;
  std::string roomId;
  nlohmann::json ads;
  bool isDeleted = false;
  int riddleStatus = 1;
  std::int64_t count = 0;
  std::int64_t guessCount = 0;
  std::optional<std::string> rewardsTitle;
  bool drawn = false;
  std::optional<std::int64_t> drawAt;
  std::int64_t created = 0;
};

// A tag's count is its row's plus the parts writers beside other nodes add
// (tag_count_parts), and so are its options' counts.
enum class TagLock {
  None,
  // The row stays as read until this transaction ends: another node ending
  // the tag waits for it. PostgreSQL only.
  AgainstChange,
};
std::optional<TagRow> loadTag(Database& db, const std::string& id, TagLock lock = TagLock::None);

struct ResourceRow {
  std::string id;
  int t = 0;
  std::optional<std::string> owner;  // none for official resources
  int remark = 1;
  std::optional<int> auditStatus;
  std::optional<std::string> rejectMsg;
  nlohmann::json content;
  bool deleted = false;
};

std::optional<ResourceRow> loadResource(Database& db, const std::string& id);
nlohmann::json resourceJson(const ResourceRow& row);

// The whole tag as the streamer's view, the tag document and the publish reply carry it.
nlohmann::json tagJson(Database& db, const TagRow& tag);
// tagJson of each id that still names a tag, in the order given.
nlohmann::json tagsJson(Database& db, const std::vector<std::string>& ids);
nlohmann::json optionCounts(Database& db, const TagRow& tag);
// The same counts in the options' order.
std::vector<std::int64_t> optionCountList(Database& db, const std::string& tagId);
struct OptionCountRow {
  std::int64_t idx;
  std::int64_t count;
};
std::vector<OptionCountRow> optionCountsByIdx(Database& db, const std::string& tagId);
nlohmann::json rightGuessers(Database& db, const std::string& tagId, std::int64_t limit);
nlohmann::json rewardedWatchers(Database& db, const std::string& tagId);

enum class DrawAfter { Any, GuessingEnded };
// Marks the tag drawn unless it already is (or, for GuessingEnded, while its
// riddle still takes guesses); true for the one caller that marked it. The
// row's lock makes a racing caller on another connection wait for the
// winner's commit, after which it finds the tag drawn.
bool claimDraw(Database& db, const std::string& tagId, DrawAfter when);

// Push message bodies.
nlohmann::json createMessage(Database& db, const TagRow& tag);
nlohmann::json syncMessage(Database& db, const TagRow& tag, bool withGuessers);
nlohmann::json removeMessage(Database& db, const TagRow& tag);

struct UserRow {
  std::string uid;
  std::string nickname;
  std::string avatar;
  std::int64_t balance = 0;
  std::int64_t platformLevel = 0;
  std::int64_t fanLevel = 0;
};
std::optional<UserRow> loadUser(Database& db, const std::string& uid);
void insertUser(Database& db, const UserRow& user);
bool follows(Database& db, const std::string& uid, const std::string& streamerUid);

}  // namespace tulva::service
