#include "database.h"

#include <memory>

namespace tulva::service {

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    throw DatabaseError(std::string("prepare: ") + sqlite3_errmsg(db) + " in " + std::string(sql));
  }
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DatabaseError(std::string("step: ") + sqlite3_errmsg(db_));
}

void Statement::run() {
  while (step()) {
  }
  reset();
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string Statement::text(int column) const {
  const auto* data = sqlite3_column_text(stmt_, column);
  if (data == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(data),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Database::Database(const std::string& path, Durability durability) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw DatabaseError("cannot open " + path + ": " + message);
  }
  sqlite3_busy_timeout(db_, 5000);
  exec("PRAGMA journal_mode=WAL");
  exec(durability == Durability::Full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  exec("PRAGMA foreign_keys=ON");
}

Database::~Database() {
  cache_.clear();
  sqlite3_close(db_);
}

void Database::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw DatabaseError(message);
  }
}

Statement& Database::prepare(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    it = cache_.emplace(sql, std::make_unique<Statement>(db_, sql)).first;
  } else {
    it->second->reset();
  }
  return *it->second;
}

void Database::createSchema() {
  exec(R"sql(
CREATE TABLE IF NOT EXISTS users (
  uid TEXT PRIMARY KEY, nickname TEXT NOT NULL, avatar TEXT NOT NULL,
  balance INTEGER NOT NULL DEFAULT 0, platform_level INTEGER NOT NULL DEFAULT 1,
  fan_level INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS rooms (
  platform_id TEXT NOT NULL, room_id TEXT NOT NULL, streamer_uid TEXT NOT NULL REFERENCES users(uid),
  PRIMARY KEY (platform_id, room_id));
CREATE TABLE IF NOT EXISTS streamers (
  uid TEXT PRIMARY KEY REFERENCES users(uid),
  permitted INTEGER NOT NULL DEFAULT 1, need_audit INTEGER NOT NULL DEFAULT 1,
  types TEXT NOT NULL DEFAULT '[1,2,3,4]');
CREATE TABLE IF NOT EXISTS follows (
  uid TEXT NOT NULL, streamer_uid TEXT NOT NULL, PRIMARY KEY (uid, streamer_uid));
-- Sessions and tokens are kept as SHA-256 digests of what was handed out.
CREATE TABLE IF NOT EXISTS sessions (
  digest TEXT PRIMARY KEY, uid TEXT NOT NULL REFERENCES users(uid), created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS streamer_tokens (
  digest TEXT PRIMARY KEY, uid TEXT NOT NULL REFERENCES users(uid), created INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS streamer_tokens_by_uid ON streamer_tokens (uid, created);
CREATE TABLE IF NOT EXISTS watcher_tokens (
  digest TEXT PRIMARY KEY, uid TEXT NOT NULL REFERENCES users(uid), platform_id TEXT NOT NULL,
  room_id TEXT NOT NULL, created INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS watcher_tokens_by_uid ON watcher_tokens (uid, platform_id, room_id, created);
CREATE TABLE IF NOT EXISTS room_visits (
  uid TEXT NOT NULL REFERENCES users(uid), platform_id TEXT NOT NULL, room_id TEXT NOT NULL,
  seen INTEGER NOT NULL, PRIMARY KEY (uid, platform_id, room_id));
CREATE TABLE IF NOT EXISTS resources (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, t INTEGER NOT NULL,
  owner TEXT, remark INTEGER NOT NULL, audit_status INTEGER, reject_msg TEXT,
  content TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS resources_by_owner ON resources (owner, t, deleted);
CREATE TABLE IF NOT EXISTS tags (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, t INTEGER NOT NULL,
  streamer_uid TEXT NOT NULL, platform_id TEXT NOT NULL, room_id TEXT NOT NULL,
  resource_id TEXT, ads TEXT NOT NULL, is_deleted INTEGER NOT NULL DEFAULT 0,
  riddle_status INTEGER NOT NULL DEFAULT 1, count INTEGER NOT NULL DEFAULT 0,
  guess_count INTEGER NOT NULL DEFAULT 0, rewards_title TEXT, drawn INTEGER NOT NULL DEFAULT 0,
  draw_at INTEGER, created INTEGER NOT NULL, ended INTEGER);
CREATE INDEX IF NOT EXISTS tags_by_room ON tags (platform_id, room_id, is_deleted);
CREATE INDEX IF NOT EXISTS tags_by_streamer ON tags (streamer_uid, t, is_deleted);
CREATE TABLE IF NOT EXISTS tag_options (
  tag_id TEXT NOT NULL, idx INTEGER NOT NULL, count INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (tag_id, idx));
CREATE TABLE IF NOT EXISTS votes (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, tag_id TEXT NOT NULL, uid TEXT NOT NULL,
  option_idx INTEGER NOT NULL, created INTEGER NOT NULL, UNIQUE (tag_id, uid));
CREATE INDEX IF NOT EXISTS votes_by_option ON votes (tag_id, option_idx, seq);
CREATE TABLE IF NOT EXISTS guesses (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, tag_id TEXT NOT NULL, uid TEXT NOT NULL,
  answer TEXT NOT NULL, right INTEGER NOT NULL, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS right_guessers (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, tag_id TEXT NOT NULL, uid TEXT NOT NULL,
  UNIQUE (tag_id, uid));
CREATE TABLE IF NOT EXISTS likes (
  tag_id TEXT NOT NULL, uid TEXT NOT NULL, count INTEGER NOT NULL, PRIMARY KEY (tag_id, uid));
-- Like batches already counted, by the id the widget gives each batch (see
-- replayedLikeBatch): a batch sent again counts once.
CREATE TABLE IF NOT EXISTS like_batches (
  tag_id TEXT NOT NULL, uid TEXT NOT NULL, batch_id TEXT NOT NULL, count INTEGER NOT NULL,
  PRIMARY KEY (tag_id, uid, batch_id));
CREATE TABLE IF NOT EXISTS rewards (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, tag_id TEXT NOT NULL, uid TEXT NOT NULL,
  UNIQUE (tag_id, uid));
-- A lottery's entries, in the order they were accepted: the list its draw freezes.
CREATE TABLE IF NOT EXISTS lottery_entries (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, tag_id TEXT NOT NULL, uid TEXT NOT NULL,
  created INTEGER NOT NULL, UNIQUE (tag_id, uid));
-- The secret seed of a draw to come; only its commitment is shown until the draw.
CREATE TABLE IF NOT EXISTS draw_seeds (
  tag_id TEXT PRIMARY KEY, seed TEXT NOT NULL, commitment TEXT NOT NULL);
-- One row per finished draw: its key is what makes a racing second draw
-- (another node, a retried request) find the first one's winners.
CREATE TABLE IF NOT EXISTS draw_results (
  tag_id TEXT PRIMARY KEY, participants TEXT NOT NULL, participants_digest TEXT NOT NULL,
  winner_amount INTEGER NOT NULL, winners TEXT NOT NULL, drawn_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS events (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, received INTEGER NOT NULL, ssid TEXT, proj TEXT, ch TEXT,
  vid TEXT, cat TEXT, tid TEXT, cid TEXT, ptid TEXT, pcid TEXT, rs TEXT);
CREATE TABLE IF NOT EXISTS images (
  name TEXT PRIMARY KEY, owner TEXT NOT NULL, created INTEGER NOT NULL);
)sql");
}

}  // namespace tulva::service
