// Participations in one batch of the writer add to a tag's counts in memory;
// what each job is answered, and what every other job and the database see,
// must be as if every addition had been its own statement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "postgres_server.h"
#include "records.h"
#include "tag_tally.h"
#include "write_queue.h"

namespace tulva::service {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kTag = "vote-tag";

// A participation the way the endpoint makes one: `amount` on the tag, one
// on option 0, refused afterwards when `refuse` says so.
WriteQueue::Job participation(std::int64_t amount, bool refuse = false) {
  return [amount, refuse](Database& db, AfterCommit&) {
    TagTally direct(TagTally::Mode::Direct);
    TagTally& tally = TagTally::forJob(direct);
    TagRow* tag = tally.tag(db, kTag);
    if (!tally.addWhileRunning(db, *tag, amount)) return Envelope::fail(kConflict, "ended");
    tally.addToOption(db, *tag, 0);
    if (refuse) return Envelope::fail(kNotEnoughCurrency, "refused after adding");
    return Envelope::ok({{"count", tag->count}, {"options", tally.optionCounts(db, *tag)}});
  };
}

// What a job that is no participation reads of the tag, as every reader does.
Envelope storedCounts(Database& db) {
  return Envelope::ok(
      {{"count", loadTag(db, kTag)->count}, {"options", optionCountList(db, kTag)}});
}

// A vote by `uid` the way the endpoint stores one: refused when the watcher
// voted already.
WriteQueue::Job voteBy(std::string uid) {
  return [uid = std::move(uid)](Database& db, AfterCommit&) {
    TagTally direct(TagTally::Mode::Direct);
    TagTally& tally = TagTally::forJob(direct);
    TagRow* tag = tally.tag(db, kTag);
    if (tag->isDeleted) return Envelope::fail(kConflict, "ended");
    auto& vote = db.prepare(
        "INSERT INTO votes (tag_id, uid, option_idx, created) VALUES (?1, ?2, 0, 0) "
        "ON CONFLICT (tag_id, uid) DO NOTHING");
    if (!db.runAssuming(vote.bind(1, kTag).bind(2, uid), 1)) {
      return Envelope::fail(kConflict, "voted");
    }
    tally.addWhileRunning(db, *tag, 1);
    tally.addToOption(db, *tag, 0);
    return Envelope::ok({{"count", tag->count}});
  };
}

// A participation that writes a row of its own and is refused afterwards;
// `guarded` says whether it asked for its writes to go back with it.
WriteQueue::Job writesThenRefused(bool guarded) {
  return [guarded](Database& db, AfterCommit&) {
    TagTally direct(TagTally::Mode::Direct);
    TagTally& tally = TagTally::forJob(direct);
    if (guarded) tally.guardWrites();
    TagRow* tag = tally.tag(db, kTag);
    tally.addWhileRunning(db, *tag, 100);
    db.prepare("INSERT INTO users (uid, nickname, avatar) VALUES ('stray', 'stray', '')").run();
    return Envelope::fail(kNotEnoughCurrency, "refused after writing");
  };
}

Envelope strayRows(Database& db) {
  auto& st = db.prepare("SELECT COUNT(*) FROM users WHERE uid = 'stray'");
  st.step();
  const std::int64_t rows = st.integer(0);
  st.reset();
  return Envelope::ok({{"rows", rows}});
}

Envelope endTheTag(Database& db) {
  db.prepare("UPDATE tags SET is_deleted = 1 WHERE id = ?1").bind(1, kTag).run();
  return Envelope::ok({});
}

class BatchTally : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tulva-batch-tally-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    address_ = test::testsUsePostgres()
                   ? DatabaseAddress{DatabaseAddress::Kind::Postgres,
                                     test::sharedPostgres().createDatabase()}
                   : DatabaseAddress{DatabaseAddress::Kind::Sqlite, (dir_ / "tulva.db").string()};
    writes_ = std::make_unique<WriteQueue>(address_, Durability::Normal);
    wait(submit([](Database& db, AfterCommit&) {
      db.prepare(
            "INSERT INTO tags (id, t, streamer_uid, platform_id, room_id, ads, created) "
            "VALUES (?1, 1, 's', '100', '200', '{\"options\":[{},{}]}', 0)")
          .bind(1, kTag)
          .run();
      for (std::int64_t idx = 0; idx < 2; ++idx) {
        db.prepare("INSERT INTO tag_options (tag_id, idx) VALUES (?1, ?2)")
            .bind(1, kTag)
            .bind(2, idx)
            .run();
      }
      return Envelope::ok({});
    }));
  }
  void TearDown() override {
    writes_.reset();
    fs::remove_all(dir_);
  }

  std::future<Envelope> submit(WriteQueue::Job job,
                               WriteQueue::Kind kind = WriteQueue::Kind::Other) {
    return submitTo(*writes_, std::move(job), kind);
  }
  static std::future<Envelope> submitTo(WriteQueue& writer, WriteQueue::Job job,
                                        WriteQueue::Kind kind = WriteQueue::Kind::Other) {
    auto done = std::make_shared<std::promise<Envelope>>();
    auto future = done->get_future();
    writer.submit(
        std::move(job), [done](Envelope e, AfterCommit) { done->set_value(std::move(e)); }, kind);
    return future;
  }
  static Envelope wait(std::future<Envelope> future) { return future.get(); }

  // Runs `jobs` in one batch: the writer is held in the batch before until
  // all of them are queued.
  std::vector<Envelope> inOneBatch(std::vector<std::pair<WriteQueue::Job, WriteQueue::Kind>> jobs) {
    const auto commitsBefore = writes_->stats().commits;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    auto held = submit([gate](Database&, AfterCommit&) {
      gate.wait();
      return Envelope::ok({});
    });
    std::vector<std::future<Envelope>> replies;
    for (auto& [job, kind] : jobs) replies.push_back(submit(std::move(job), kind));
    open.set_value();
    wait(std::move(held));
    std::vector<Envelope> out;
    for (auto& reply : replies) out.push_back(wait(std::move(reply)));
    // The held job may share the jobs' batch or have one of its own.
    EXPECT_LE(writes_->stats().commits - commitsBefore, 2u) << "the jobs ran in several batches";
    return out;
  }

  json stored() {
    return wait(submit([](Database& db, AfterCommit&) { return storedCounts(db); })).data;
  }
  std::int64_t stray() {
    return wait(submit([](Database& db, AfterCommit&) { return strayRows(db); })).data["rows"];
  }

  static std::pair<WriteQueue::Job, WriteQueue::Kind> counting(std::int64_t amount,
                                                               bool refuse = false) {
    return {participation(amount, refuse), WriteQueue::Kind::Participation};
  }
  static std::pair<WriteQueue::Job, WriteQueue::Kind> other(Envelope (*job)(Database&)) {
    return {[job](Database& db, AfterCommit&) { return job(db); }, WriteQueue::Kind::Other};
  }

  fs::path dir_;
  DatabaseAddress address_;
  std::unique_ptr<WriteQueue> writes_;
};

TEST_F(BatchTally, EachReplyCountsThoseBeforeItAndTheSumsAreStored) {
  auto replies = inOneBatch({counting(1), counting(2), counting(3)});
  ASSERT_EQ(replies.size(), 3u);
  const std::int64_t expected[] = {1, 3, 6};
  for (size_t i = 0; i < replies.size(); ++i) {
    ASSERT_TRUE(replies[i].succeeded()) << i;
    EXPECT_EQ(replies[i].data["count"], expected[i]) << i;
    EXPECT_EQ(replies[i].data["options"][0], static_cast<std::int64_t>(i + 1)) << i;
    EXPECT_EQ(replies[i].data["options"][1], 0) << i;
  }
  EXPECT_EQ(stored(), json({{"count", 6}, {"options", {3, 0}}}));
}

TEST_F(BatchTally, AnotherJobSeesTheSumsAndWhatItChangesHolds) {
  // The streamer's end lands between two votes of one batch: the first
  // counts and is seen by the end's read, the second is refused.
  auto replies = inOneBatch({counting(1), other(storedCounts), other(endTheTag), counting(1)});
  ASSERT_TRUE(replies[0].succeeded());
  EXPECT_EQ(replies[1].data, json({{"count", 1}, {"options", {1, 0}}}));
  EXPECT_EQ(replies[3].status, kConflict);
  EXPECT_EQ(stored(), json({{"count", 1}, {"options", {1, 0}}}));
}

TEST_F(BatchTally, ARefusedParticipationTakesBackWhatItAdded) {
  auto replies = inOneBatch({counting(5, true), counting(1), counting(7, true), counting(2)});
  EXPECT_EQ(replies[0].status, kNotEnoughCurrency);
  EXPECT_EQ(replies[1].data["count"], 1);
  EXPECT_EQ(replies[1].data["options"][0], 1);
  EXPECT_EQ(replies[2].status, kNotEnoughCurrency);
  EXPECT_EQ(replies[3].data["count"], 3);
  EXPECT_EQ(replies[3].data["options"][0], 2);
  EXPECT_EQ(stored(), json({{"count", 3}, {"options", {2, 0}}}));
}

TEST_F(BatchTally, ARefusedParticipationThatWroteLeavesNothingGuardedOrNot) {
  // Unguarded, the batch is run again with every job in its savepoint: the
  // others must then count once, not twice.
  for (const bool guarded : {true, false}) {
    SCOPED_TRACE(guarded ? "guarded" : "unguarded");
    const std::int64_t before = stored()["count"];
    auto replies = inOneBatch(
        {counting(1), {writesThenRefused(guarded), WriteQueue::Kind::Participation}, counting(2)});
    ASSERT_TRUE(replies[0].succeeded());
    EXPECT_EQ(replies[1].status, kNotEnoughCurrency);
    EXPECT_EQ(replies[2].data["count"], before + 3);
    EXPECT_EQ(stored()["count"], before + 3);
    EXPECT_EQ(stray(), 0);
  }
}

TEST_F(BatchTally, OutsideABatchEveryAdditionIsStoredAtOnce) {
  // A job that is no participation adds directly, even with the same code.
  auto replies = inOneBatch({{participation(4), WriteQueue::Kind::Other}, other(storedCounts)});
  EXPECT_EQ(replies[0].data["count"], 4);
  EXPECT_EQ(replies[1].data, json({{"count", 4}, {"options", {1, 0}}}));
}

TEST_F(BatchTally, AVoteSentTwiceInOneBatchCountsOnce) {
  // On PostgreSQL the writer takes the second insert's outcome for granted
  // at first, and must find out and run the batch again.
  auto replies = inOneBatch({{voteBy("w1"), WriteQueue::Kind::Participation},
                             {voteBy("w2"), WriteQueue::Kind::Participation},
                             {voteBy("w1"), WriteQueue::Kind::Participation},
                             {voteBy("w3"), WriteQueue::Kind::Participation}});
  EXPECT_EQ(replies[0].data["count"], 1);
  EXPECT_EQ(replies[1].data["count"], 2);
  EXPECT_EQ(replies[2].status, kConflict);
  EXPECT_EQ(replies[3].data["count"], 3);
  EXPECT_EQ(stored(), json({{"count", 3}, {"options", {3, 0}}}));
}

TEST_F(BatchTally, AStatementThatFailsTakesOnlyItsOwnJobDown) {
  // A vote row stored a second time breaks its unique key. Sent ahead in one
  // pipeline with the others on PostgreSQL, it fails after the jobs behind it
  // went on: they must still be answered and stored once, and the
  // connection must serve the next batch.
  auto storedTwice = [](Database& db, AfterCommit&) {
    auto& vote =
        db.prepare("INSERT INTO votes (tag_id, uid, option_idx, created) VALUES (?1, 'w1', 0, 0)");
    db.runAssuming(vote.bind(1, kTag), 1);
    return Envelope::ok({});
  };
  auto replies = inOneBatch({{voteBy("w1"), WriteQueue::Kind::Participation},
                             {storedTwice, WriteQueue::Kind::Participation},
                             {voteBy("w2"), WriteQueue::Kind::Participation}});
  EXPECT_EQ(replies[0].data["count"], 1);
  EXPECT_EQ(replies[1].status, kInternal);
  EXPECT_EQ(replies[2].data["count"], 2);
  EXPECT_EQ(stored(), json({{"count", 2}, {"options", {2, 0}}}));
}

// Another node's writer on the same database, with its own parts of the counts.
TEST_F(BatchTally, WritersBesideEachOtherAddUpAndAnEndWaitsForTheBatchCountingOnIt) {
  if (!test::testsUsePostgres()) GTEST_SKIP() << "one writer alone on SQLite";
  WriteQueue other(address_, Durability::Normal);
  ASSERT_TRUE(
      wait(submitTo(other, participation(10), WriteQueue::Kind::Participation)).succeeded());

  // This writer's batch has read the tag and counted on it; it is held open.
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  auto reached = std::make_shared<std::promise<void>>();
  auto counting = reached->get_future();
  auto counted = submit(
      [gate, reached](Database& db, AfterCommit& after) {
        Envelope reply = participation(1)(db, after);
        reached->set_value();
        gate.wait();
        return reply;
      },
      WriteQueue::Kind::Participation);
  counting.wait();
  // Until it commits, the other writer cannot end the tag, or the vote would
  // be counted on a tag that had ended.
  auto ended = submitTo(other, [](Database& db, AfterCommit&) { return endTheTag(db); });
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  open.set_value();
  EXPECT_EQ(wait(std::move(counted)).data["count"], 11);
  ASSERT_TRUE(wait(std::move(ended)).succeeded());

  EXPECT_EQ(wait(submit(participation(1), WriteQueue::Kind::Participation)).status, kConflict);
  EXPECT_EQ(stored(), json({{"count", 11}, {"options", {2, 0}}}));
}

}  // namespace
}  // namespace tulva::service
