#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "database.h"
#include "records.h"

namespace tulva::service {

// What participations add to tags: a tag's count, and the counts of a vote's
// options.
//
// Directly, each addition is a statement of its own. Summed, a tally lives for
// one batch of the writer and keeps the tags that only participations write to
// (votes and like drives) in memory: a burst of votes for one tag reads the tag
// once and adds to its counts there, and `writeSums` stores the sums once, as
// additions, so that what other nodes added meanwhile stays. A reply still
// promises only what is stored, because the writer writes the sums before it
// commits, and answers after; its counts are those this batch read plus its
// own, at least as new as the participation.
//
// A writer beside others on one database (`part`, its name there) stores its
// sums as its own parts of the counts (tag_count_parts), so that no two
// nodes' commits wait for one row, and reads each tag it sums under a shared
// lock: a node that ends the tag waits for this batch, and the batch never
// counts on a tag that has ended.
class TagTally {
 public:
  enum class Mode { Direct, Summed };
  explicit TagTally(Mode mode, std::optional<std::string> part = std::nullopt)
      : mode_(mode), part_(std::move(part)) {}
  TagTally(const TagTally&) = delete;
  TagTally& operator=(const TagTally&) = delete;

  // The tally the current job adds with: the writer's summing tally when the
  // job runs in a batch that sums, else `direct`.
  static TagTally& forJob(TagTally& direct);

  // The tag `id` with everything added so far, or null when there is none.
  // Valid until the job ends.
  TagRow* tag(Database& db, const std::string& id);
  // Whether additions to `tag` are summed here, to be stored when the batch
  // commits.
  bool sums(const TagRow& tag) { return summed(tag) != nullptr; }
  // Adds `amount` to the tag's count while it runs; false once it has ended.
  bool addWhileRunning(Database& db, TagRow& tag, std::int64_t amount);
  void addToOption(Database& db, const TagRow& tag, std::int64_t idx);
  // The options' counts, in their order.
  std::vector<std::int64_t> optionCounts(Database& db, const TagRow& tag);

  // A participation calls this before its first write when it may still be
  // refused after writing: its writes then go back with it. (The writer runs
  // participations without a savepoint of their own, see WriteQueue.)
  void guardWrites();

  // The writer's side. `openSavepoint` opens the job's savepoint on demand;
  // empty when the job has one already.
  void beginJob(std::function<void()> openSavepoint);
  bool jobHasSavepoint() const { return savepoint_; }
  // The job was rolled back to its savepoint to run again.
  void takeBackJob();
  // A job that was refused takes back what it added.
  void endJob(bool kept);
  // Stores the sums; the tags are read again afterwards, as a job that is no
  // participation may change them.
  void writeSums(Database& db);
  // Forgets everything, stored or not (the batch's transaction was rolled back).
  void clear();

 private:
  friend class InstallTagTally;
  struct OptionCount {
    std::int64_t idx;
    std::int64_t count;
    std::int64_t stored;
  };
  struct Summed {
    TagRow row;
    std::int64_t storedCount = 0;
    std::optional<std::vector<OptionCount>> options;  // read on first use
  };
  // One addition of the running job, so that a job rolled back takes it back.
  struct Addition {
    Summed* entry;
    std::int64_t amount;
    std::optional<size_t> option;  // the position in `options`, or the tag's count
  };
  Summed* summed(const TagRow& tag);
  void addStored(Database& db, const std::string& id, std::int64_t idx, std::int64_t added);
  std::vector<OptionCount>& options(Database& db, Summed& entry);

  Mode mode_;
  std::optional<std::string> part_;
  std::unordered_map<std::string, Summed> summed_;
  // Tags the running job read first: if it goes back to its savepoint, the
  // row lock it took goes too, and the next job reads them again.
  std::vector<std::string> jobReads_;
  std::vector<Addition> jobAdditions_;
  // A tag this tally does not sum (another kind, or Direct): read for the job.
  std::optional<TagRow> unsummed_;
  std::function<void()> openSavepoint_;
  bool savepoint_ = true;
};

// Makes `tally` the one participations on this thread add with, for a scope.
class InstallTagTally {
 public:
  explicit InstallTagTally(TagTally* tally);
  ~InstallTagTally();
  InstallTagTally(const InstallTagTally&) = delete;
  InstallTagTally& operator=(const InstallTagTally&) = delete;

 private:
  TagTally* previous_;
};

}  // namespace tulva::service
