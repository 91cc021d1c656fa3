#include "tag_tally.h"

#include <algorithm>

#include "foundation/interaction_type.h"

namespace tulva::service {

namespace {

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

InstallTagTally::~InstallTagTally() {
  installedTally = previous_;
}

TagTally& TagTally::forJob(TagTally& direct) {
  return installedTally != nullptr ? *installedTally : direct;
}

TagTally::Summed* TagTally::summed(const TagRow& tag) {
  if (mode_ != Mode::Summed || !summable(tag)) return nullptr;
  auto it = summed_.find(tag.id);
  return it != summed_.end() && &it->second.row == &tag ? &it->second : nullptr;
}

TagRow* TagTally::tag(Database& db, const std::string& id) {
  if (mode_ == Mode::Summed) {
    if (auto it = summed_.find(id); it != summed_.end()) return &it->second.row;
  }
  unsummed_ = loadTag(db, id);
  if (!unsummed_) return nullptr;
  if (mode_ != Mode::Summed || !summable(*unsummed_)) return &*unsummed_;
  Summed entry;
  entry.storedCount = unsummed_->count;
  entry.row = std::move(*unsummed_);
  unsummed_.reset();
  return &summed_.emplace(id, std::move(entry)).first->second.row;
}

std::vector<TagTally::OptionCount>& TagTally::options(Database& db, Summed& entry) {
  if (!entry.options) {
    entry.options.emplace();
    auto& st = db.prepare("SELECT idx, count FROM tag_options WHERE tag_id = ?1 ORDER BY idx");
    st.bind(1, entry.row.id);
    while (st.step()) entry.options->push_back({st.integer(0), st.integer(1), st.integer(1)});
    st.reset();
  }
  return *entry.options;
}

bool TagTally::addWhileRunning(Database& db, TagRow& tag, std::int64_t amount) {
  if (Summed* entry = summed(tag)) {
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
  if (savepoint_) return;
  openSavepoint_();
  savepoint_ = true;
}

void TagTally::beginJob(std::function<void()> openSavepoint) {
  savepoint_ = !openSavepoint;
  openSavepoint_ = std::move(openSavepoint);
}

void TagTally::takeBackJob() {
  for (auto it = jobAdditions_.rbegin(); it != jobAdditions_.rend(); ++it) {
    if (it->option) {
      (*it->entry->options)[*it->option].count -= it->amount;
    } else {
      it->entry->row.count -= it->amount;
    }
  }
  jobAdditions_.clear();
}

void TagTally::endJob(bool kept) {
  if (!kept) takeBackJob();
  jobAdditions_.clear();
  unsummed_.reset();
  openSavepoint_ = nullptr;
  savepoint_ = true;
}

void TagTally::writeSums(Database& db) {
  // In one order of ids on every node, so that two nodes' batches storing the
  // same tags wait for each other instead of deadlocking.
  std::vector<std::pair<const std::string*, Summed*>> byId;
  byId.reserve(summed_.size());
  for (auto& [id, entry] : summed_) byId.emplace_back(&id, &entry);
  std::sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  for (auto [id, entry] : byId) {
    if (const std::int64_t added = entry->row.count - entry->storedCount; added != 0) {
      // Another node may have ended the tag since this batch read it: then
      // the batch runs again and its participations see the end.
      auto& add = db.prepare("UPDATE tags SET count = count + ?2 WHERE id = ?1 AND is_deleted = 0");
      if (!db.runAssuming(add.bind(1, *id).bind(2, added), 1)) {
        throw DatabaseError("tag " + *id + " ended while its batch ran", Conflict::Transaction);
      }
    }
    if (!entry->options) continue;
    for (const OptionCount& option : *entry->options) {
      if (const std::int64_t added = option.count - option.stored; added != 0) {
        auto& add =
            db.prepare("UPDATE tag_options SET count = count + ?3 WHERE tag_id = ?1 AND idx = ?2");
        db.runAssuming(add.bind(1, *id).bind(2, option.idx).bind(3, added), 1);
      }
    }
  }
  clear();
}

void TagTally::clear() {
  summed_.clear();
  jobAdditions_.clear();
  unsummed_.reset();
}

}  // namespace tulva::service
