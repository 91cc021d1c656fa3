/*
 * Counts participations either straight in the database or, in summed mode, in memory over several
 * jobs, with the totals stored later by writeSums. Each job runs between beginJob and endJob, and
 * a job that is not kept has its additions taken back without touching those of earlier jobs. Code
 * inside a job reaches the right tally through forJob, which prefers the one installed on its
 * thread.
 */
#include "tag_tally.h"

#include <algorithm>

#include "foundation/interaction_type.h"

namespace tulva::service {

namespace {

// One per thread, so an installed tally is seen only by jobs on the same thread.
thread_local TagTally* installedTally = nullptr;

// Only participations write to these kinds of tag while they run; the
// streamer's end of one is a job of its own, which the sums are stored before.
bool summable(const TagRow& tag) {
  return tag.t == number(InteractionType::vote) || tag.t == number(InteractionType::like);
}

}  // namespace

InstallTagTally::InstallTagTally(TagTally* tally) : previous_(installedTally) {
  installedTally = tally;
}

// Restores the tally found on construction, so installations can nest as long as they end in
// reverse order.
InstallTagTally::~InstallTagTally() {
  installedTally = previous_;
}

TagTally& TagTally::forJob(TagTally& direct) {
  return installedTally != nullptr ? *installedTally : direct;
}

TagTally::Summed* TagTally::summed(const TagRow& tag) {
  if (mode_ != Mode::Summed || !summable(tag)) return nullptr;
  auto it = summed_.find(tag.id);
  // Compares addresses and not only ids: a copy of the row, or one loaded elsewhere, is not the
  // summed one, and adding to it would be lost. Such a row takes the direct way through the
  // database.
  return it != summed_.end() && &it->second.row == &tag ? &it->second : nullptr;
}

// A summed tag is read from the database once and then served from memory with the additions so
// far. Any other row sits in the single slot unsummed_, so its pointer holds only until the next
// such load, endJob or clear.
TagRow* TagTally::tag(Database& db, const std::string& id) {
  if (mode_ == Mode::Summed) {
    if (auto it = summed_.find(id); it != summed_.end()) return &it->second.row;
  }
  unsummed_ = loadTag(db, id, part_ ? TagLock::AgainstChange : TagLock::None);
  if (!unsummed_) return nullptr;
  if (mode_ != Mode::Summed || !summable(*unsummed_)) return &*unsummed_;
  Summed entry;
  entry.storedCount = unsummed_->count;
  entry.row = std::move(*unsummed_);
  unsummed_.reset();
  // Noted so that a job taken back also drops the rows it was the first to read.
  jobReads_.push_back(id);
  return &summed_.emplace(id, std::move(entry)).first->second.row;
}

std::vector<TagTally::OptionCount>& TagTally::options(Database& db, Summed& entry) {
  if (!entry.options) {
    entry.options.emplace();
    for (const OptionCountRow& option : optionCountsByIdx(db, entry.row.id)) {
      // The count is kept twice: as stored, and as the running value that votes raise.
      entry.options->push_back({option.idx, option.count, option.count});
    }
  }
  return *entry.options;
}

bool TagTally::addWhileRunning(Database& db, TagRow& tag, std::int64_t amount) {
  if (Summed* entry = summed(tag)) {
    // No statement checks the state here, so the row in memory decides, as `is_deleted = 0` does
    // below.
    if (tag.isDeleted) return false;
    tag.count += amount;
    jobAdditions_.push_back({entry, amount, std::nullopt});
    return true;
  }
  // The statement takes the tag row's lock: writers on several nodes queue on
  // that one row and see its latest state.
  auto& st = db.prepare(
      "UPDATE tags SET count = count + ?2 WHERE id = ?1 AND is_deleted = 0 RETURNING count");
  st.bind(1, tag.id).bind(2, amount);
  const bool running = st.step();
  if (running) tag.count = st.integer(0);
  st.reset();
  return running;
}

void TagTally::addToOption(Database& db, const TagRow& tag, std::int64_t idx) {
  if (Summed* entry = summed(tag)) {
    auto& counts = options(db, *entry);
    auto option = std::find_if(counts.begin(), counts.end(),
                               [idx](const OptionCount& o) { return o.idx == idx; });
    // An option the tag has no count for is counted nowhere, as a statement would.
    if (option == counts.end()) return;
    option->count += 1;
    // The position in the list is recorded, not the idx, since takeBackJob uses it as a subscript.
    jobAdditions_.push_back({entry, 1, static_cast<size_t>(option - counts.begin())});
    return;
  }
  db.prepare("UPDATE tag_options SET count = count + 1 WHERE tag_id = ?1 AND idx = ?2")
      .bind(1, tag.id)
      .bind(2, idx)
      .run();
}

std::vector<std::int64_t> TagTally::optionCounts(Database& db, const TagRow& tag) {
  Summed* entry = summed(tag);
  if (!entry) return optionCountList(db, tag.id);
  std::vector<std::int64_t> counts;
  for (const OptionCount& option : options(db, *entry)) counts.push_back(option.count);
  return counts;
}

void TagTally::guardWrites() {
  // The savepoint is opened at the first write of a job only, so a job that never writes costs
  // none.
  if (savepoint_) return;
  openSavepoint_();
  savepoint_ = true;
}

void TagTally::beginJob(std::function<void()> openSavepoint) {
  // Must be read before the move below empties it. Without a function there is nothing to open,
  // and guardWrites does nothing.
  savepoint_ = !openSavepoint;
  openSavepoint_ = std::move(openSavepoint);
}

void TagTally::takeBackJob() {
  // The counts go back before any entry is erased, because the additions point into those entries.
  for (auto it = jobAdditions_.rbegin(); it != jobAdditions_.rend(); ++it) {
    if (it->option) {
      (*it->entry->options)[*it->option].count -= it->amount;
    } else {
      it->entry->row.count -= it->amount;
    }
  }
  jobAdditions_.clear();
  for (const std::string& id : jobReads_) summed_.erase(id);
  jobReads_.clear();
}

void TagTally::endJob(bool kept) {
  if (!kept) takeBackJob();
  jobAdditions_.clear();
  jobReads_.clear();
  unsummed_.reset();
  openSavepoint_ = nullptr;
  savepoint_ = true;
}

void TagTally::writeSums(Database& db) {
  for (auto& [id, entry] : summed_) {
    // Only the difference is written: a count read as 10 that now stands at 13 adds 3, and an
    // unchanged one costs no statement.
    if (const std::int64_t added = entry.row.count - entry.storedCount; added != 0) {
      addStored(db, id, -1, added);
    }
    if (!entry.options) continue;
    for (const OptionCount& option : *entry.options) {
      if (const std::int64_t added = option.count - option.stored; added != 0) {
        addStored(db, id, option.idx, added);
      }
    }
  }
  // Without this a second call would add the same differences again.
  clear();
}

// `idx` -1 is the tag's own count. Every statement here changes one row, so
// the writer may send them on without waiting.
void TagTally::addStored(Database& db, const std::string& id, std::int64_t idx,
                         std::int64_t added) {
  // With a part set, the sum goes to this writer's own row and the tag's row is left alone. The
  // first sum inserts that row, and later ones add to it.
  if (part_) {
    auto& st = db.prepare(
        "INSERT INTO tag_count_parts (tag_id, idx, writer, count) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (tag_id, idx, writer) DO UPDATE "
        "SET count = tag_count_parts.count + excluded.count");
    db.runAssuming(st.bind(1, id).bind(2, idx).bind(3, *part_).bind(4, added), 1);
  } else if (idx < 0) {
    auto& st = db.prepare("UPDATE tags SET count = count + ?2 WHERE id = ?1");
    db.runAssuming(st.bind(1, id).bind(2, added), 1);
  } else {
    auto& st =
        db.prepare("UPDATE tag_options SET count = count + ?3 WHERE tag_id = ?1 AND idx = ?2");
    db.runAssuming(st.bind(1, id).bind(2, idx).bind(3, added), 1);
  }
}

void TagTally::clear() {
  summed_.clear();
  jobAdditions_.clear();
  jobReads_.clear();
  unsummed_.reset();
}

}  // namespace tulva::service
