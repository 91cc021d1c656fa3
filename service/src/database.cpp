#include "database.h"

#include <string>
#include <vector>

#include "database_backends.h"

namespace tulva::service {

namespace {

// One schema step: its SQL, for every backend or only for SQLite's storage.
struct Migration {
  const char* sql;
  bool rowIdStorageOnly = false;
};

// The schema, one step per version, in order. A step is never edited once it
// has shipped: databases out there are at every version, so a change is a new
// step. `{seq}` is the backend's ever-growing row number key. Integers are
// BIGINT, as times are milliseconds. The first step is written so that it is
// also true of databases made before versions were recorded.
const std::vector<Migration>& migrations() {
  static const std::vector<Migration> steps = {
      {R"sql(
CREATE TABLE IF NOT EXISTS users (
  uid TEXT PRIMARY KEY, nickname TEXT NOT NULL, avatar TEXT NOT NULL,
  balance BIGINT NOT NULL DEFAULT 0, platform_level BIGINT NOT NULL DEFAULT 1,
  fan_level BIGINT NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS rooms (
  platform_id TEXT NOT NULL, room_id TEXT NOT NULL, streamer_uid TEXT NOT NULL REFERENCES users(uid),
  PRIMARY KEY (platform_id, room_id));
CREATE TABLE IF NOT EXISTS streamers (
  uid TEXT PRIMARY KEY REFERENCES users(uid),
  permitted BIGINT NOT NULL DEFAULT 1, need_audit BIGINT NOT NULL DEFAULT 1,
  types TEXT NOT NULL DEFAULT '[1,2,3,4]');
CREATE TABLE IF NOT EXISTS follows (
  uid TEXT NOT NULL, streamer_uid TEXT NOT NULL, PRIMARY KEY (uid, streamer_uid));
-- Sessions and tokens are kept as SHA-256 digests of what was handed out.
CREATE TABLE IF NOT EXISTS sessions (
  digest TEXT PRIMARY KEY, uid TEXT NOT NULL REFERENCES users(uid), created BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS streamer_tokens (
  digest TEXT PRIMARY KEY, uid TEXT NOT NULL REFERENCES users(uid), created BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS streamer_tokens_by_uid ON streamer_tokens (uid, created);
CREATE TABLE IF NOT EXISTS watcher_tokens (
  digest TEXT PRIMARY KEY, uid TEXT NOT NULL REFERENCES users(uid), platform_id TEXT NOT NULL,
  room_id TEXT NOT NULL, created BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS watcher_tokens_by_uid ON watcher_tokens (uid, platform_id, room_id, created);
CREATE TABLE IF NOT EXISTS room_visits (
  uid TEXT NOT NULL REFERENCES users(uid), platform_id TEXT NOT NULL, room_id TEXT NOT NULL,
  seen BIGINT NOT NULL, PRIMARY KEY (uid, platform_id, room_id));
CREATE TABLE IF NOT EXISTS resources (
  seq {seq}, id TEXT NOT NULL UNIQUE, t BIGINT NOT NULL,
  owner TEXT, remark BIGINT NOT NULL, audit_status BIGINT, reject_msg TEXT,
  content TEXT NOT NULL, deleted BIGINT NOT NULL DEFAULT 0, created BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS resources_by_owner ON resources (owner, t, deleted);
CREATE TABLE IF NOT EXISTS tags (
  seq {seq}, id TEXT NOT NULL UNIQUE, t BIGINT NOT NULL,
  streamer_uid TEXT NOT NULL, platform_id TEXT NOT NULL, room_id TEXT NOT NULL,
  resource_id TEXT, ads TEXT NOT NULL, is_deleted BIGINT NOT NULL DEFAULT 0,
  riddle_status BIGINT NOT NULL DEFAULT 1, count BIGINT NOT NULL DEFAULT 0,
  guess_count BIGINT NOT NULL DEFAULT 0, rewards_title TEXT, drawn BIGINT NOT NULL DEFAULT 0,
  draw_at BIGINT, created BIGINT NOT NULL, ended BIGINT);
CREATE INDEX IF NOT EXISTS tags_by_room ON tags (platform_id, room_id, is_deleted);
CREATE INDEX IF NOT EXISTS tags_by_streamer ON tags (streamer_uid, t, is_deleted);
CREATE TABLE IF NOT EXISTS tag_options (
  tag_id TEXT NOT NULL, idx BIGINT NOT NULL, count BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (tag_id, idx));
CREATE TABLE IF NOT EXISTS votes (
  seq {seq}, tag_id TEXT NOT NULL, uid TEXT NOT NULL,
  option_idx BIGINT NOT NULL, created BIGINT NOT NULL, UNIQUE (tag_id, uid));
CREATE INDEX IF NOT EXISTS votes_by_option ON votes (tag_id, option_idx, seq);
CREATE TABLE IF NOT EXISTS guesses (
  seq {seq}, tag_id TEXT NOT NULL, uid TEXT NOT NULL,
  answer TEXT NOT NULL, "right" BIGINT NOT NULL, created BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS right_guessers (
  seq {seq}, tag_id TEXT NOT NULL, uid TEXT NOT NULL,
  UNIQUE (tag_id, uid));
CREATE TABLE IF NOT EXISTS likes (
  tag_id TEXT NOT NULL, uid TEXT NOT NULL, count BIGINT NOT NULL, PRIMARY KEY (tag_id, uid));
-- Like batches already counted, by the id the widget gives each batch (see
-- recordedLikeBatch): a batch sent again counts once.
CREATE TABLE IF NOT EXISTS like_batches (
  tag_id TEXT NOT NULL, uid TEXT NOT NULL, batch_id TEXT NOT NULL, count BIGINT NOT NULL,
  PRIMARY KEY (tag_id, uid, batch_id));
CREATE TABLE IF NOT EXISTS rewards (
  seq {seq}, tag_id TEXT NOT NULL, uid TEXT NOT NULL,
  UNIQUE (tag_id, uid));
CREATE TABLE IF NOT EXISTS events (
  seq {seq}, received BIGINT NOT NULL, ssid TEXT, proj TEXT, ch TEXT,
  vid TEXT, cat TEXT, tid TEXT, cid TEXT, ptid TEXT, pcid TEXT, rs TEXT);
CREATE TABLE IF NOT EXISTS images (
  name TEXT PRIMARY KEY, owner TEXT NOT NULL, created BIGINT NOT NULL);
)sql"},
      // Tokens get a row number, so the newest of one holder are known
      // without an engine's hidden row id.
      {R"sql(
CREATE TABLE streamer_tokens_v2 (
  seq {seq}, digest TEXT NOT NULL UNIQUE, uid TEXT NOT NULL REFERENCES users(uid),
  created BIGINT NOT NULL);
INSERT INTO streamer_tokens_v2 (digest, uid, created)
  SELECT digest, uid, created FROM streamer_tokens ORDER BY created;
DROP TABLE streamer_tokens;
ALTER TABLE streamer_tokens_v2 RENAME TO streamer_tokens;
CREATE INDEX streamer_tokens_by_uid ON streamer_tokens (uid, seq);
CREATE TABLE watcher_tokens_v2 (
  seq {seq}, digest TEXT NOT NULL UNIQUE, uid TEXT NOT NULL REFERENCES users(uid),
  platform_id TEXT NOT NULL, room_id TEXT NOT NULL, created BIGINT NOT NULL);
INSERT INTO watcher_tokens_v2 (digest, uid, platform_id, room_id, created)
  SELECT digest, uid, platform_id, room_id, created FROM watcher_tokens ORDER BY created;
DROP TABLE watcher_tokens;
ALTER TABLE watcher_tokens_v2 RENAME TO watcher_tokens;
CREATE INDEX watcher_tokens_by_uid ON watcher_tokens (uid, platform_id, room_id, seq);
)sql"},
      // Lotteries taken part in for real, and draws anyone can check: the
      // entries in the order they were accepted (the list a draw freezes),
      // the secret seed behind each published commitment, and one result
      // per draw, whose key makes a racing second draw (another node, a
      // retried request) find the first one's winners.
      {R"sql(
CREATE TABLE lottery_entries (
  seq {seq}, tag_id TEXT NOT NULL, uid TEXT NOT NULL, created BIGINT NOT NULL,
  UNIQUE (tag_id, uid));
CREATE TABLE draw_seeds (
  tag_id TEXT PRIMARY KEY, seed TEXT NOT NULL, commitment TEXT NOT NULL);
CREATE TABLE draw_results (
  tag_id TEXT PRIMARY KEY, participants TEXT NOT NULL, participants_digest TEXT NOT NULL,
  winner_amount BIGINT NOT NULL, winners TEXT NOT NULL, drawn_at BIGINT NOT NULL);
)sql"},
      // The rows every request reads and every vote and like writes, in
      // fewer trees. SQLite keeps a table's rows by a hidden row id, with a
      // tree of its own for the key: sessions and like batches, keyed
      // by their own columns, keep their rows in the key's tree (WITHOUT
      // ROWID), so finding one is one search, not two. A vote's row number
      // stops being AUTOINCREMENT, which reads and writes a counter row on
      // every insert: votes are never deleted, so the next number is the
      // largest one's successor either way, and the numbers handed out are
      // the same. PostgreSQL keeps every table apart from its keys and needs
      // none of this.
      {R"sql(
CREATE TABLE votes_v2 (
  seq INTEGER PRIMARY KEY, tag_id TEXT NOT NULL, uid TEXT NOT NULL,
  option_idx BIGINT NOT NULL, created BIGINT NOT NULL, UNIQUE (tag_id, uid));
INSERT INTO votes_v2 (seq, tag_id, uid, option_idx, created)
  SELECT seq, tag_id, uid, option_idx, created FROM votes ORDER BY seq;
DROP TABLE votes;
ALTER TABLE votes_v2 RENAME TO votes;
CREATE INDEX votes_by_option ON votes (tag_id, option_idx, seq);
CREATE TABLE sessions_v2 (
  digest TEXT PRIMARY KEY, uid TEXT NOT NULL REFERENCES users(uid), created BIGINT NOT NULL)
  WITHOUT ROWID;
INSERT INTO sessions_v2 (digest, uid, created) SELECT digest, uid, created FROM sessions;
DROP TABLE sessions;
ALTER TABLE sessions_v2 RENAME TO sessions;
CREATE TABLE like_batches_v2 (
  tag_id TEXT NOT NULL, uid TEXT NOT NULL, batch_id TEXT NOT NULL, count BIGINT NOT NULL,
  PRIMARY KEY (tag_id, uid, batch_id)) WITHOUT ROWID;
INSERT INTO like_batches_v2 (tag_id, uid, batch_id, count)
  SELECT tag_id, uid, batch_id, count FROM like_batches;
DROP TABLE like_batches;
ALTER TABLE like_batches_v2 RENAME TO like_batches;
)sql",
       true},
      // A like batch is one row: the watchers' totals are summed from their
      // batches rather than kept beside them. Likes that came without a batch
      // id are counted in a batch whose id is empty, which no request can
      // name (an id has 1 to 64 bytes). What the totals held beyond their
      // batches goes into that row, so `likes` still reads as it did.
      {R"sql(
INSERT INTO like_batches (tag_id, uid, batch_id, count)
  SELECT tag_id, uid, '', total - batched FROM (
    SELECT l.tag_id, l.uid, l.count AS total,
      (SELECT CAST(COALESCE(SUM(b.count), 0) AS BIGINT) FROM like_batches b
        WHERE b.tag_id = l.tag_id AND b.uid = l.uid) AS batched
    FROM likes l) AS totals
  WHERE total > batched;
DROP TABLE likes;
CREATE VIEW likes AS
  SELECT tag_id, uid, CAST(SUM(count) AS BIGINT) AS count FROM like_batches GROUP BY tag_id, uid;
)sql"},
      // What each writer of several sharing one database has added to tags'
      // counts, apart from the tags' rows: one row that every node's commit
      // updated would make the nodes' commits wait for each other, one
      // flush of the server's log at a time. A count is its row's plus its
      // parts; `idx` -1 is the tag's own count, 0 and up its options'.
      {R"sql(
CREATE TABLE tag_count_parts (
  tag_id TEXT NOT NULL, idx BIGINT NOT NULL, writer TEXT NOT NULL, count BIGINT NOT NULL,
  PRIMARY KEY (tag_id, idx, writer));
)sql"},
  };
  return steps;
}

std::string withSequenceKey(std::string sql, const std::string& key) {
  const std::string marker = "{seq}";
  for (size_t at = sql.find(marker); at != std::string::npos; at = sql.find(marker, at)) {
    sql.replace(at, marker.size(), key);
    at += key.size();
  }
  return sql;
}

}  // namespace

std::optional<DatabaseAddress> DatabaseAddress::parse(const std::string& text) {
  if (text.starts_with("sqlite:") && text.size() > 7) {
    return DatabaseAddress{Kind::Sqlite, text.substr(7)};
  }
  if (text.starts_with("postgresql://") || text.starts_with("postgres://")) {
    return DatabaseAddress{Kind::Postgres, text};
  }
  return std::nullopt;
}

Statement& Database::prepare(const std::string& sql) {
  beforeStatement();
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    it = cache_.emplace(sql, makeStatement(sql)).first;
  } else {
    it->second->reset();
  }
  return *it->second;
}

Statement& Database::prepareWritten(const char* sql) {
  if (auto it = written_.find(sql); it != written_.end()) {
    beforeStatement();
    // The connection may just have been made again, taking its statements with it.
    if (auto again = written_.find(sql); again != written_.end()) {
      again->second->reset();
      return *again->second;
    }
  }
  Statement& statement = prepare(std::string(sql));
  written_.emplace(sql, &statement);
  return statement;
}

int Database::schemaVersion() {
  return static_cast<int>(migrations().size());
}

int Database::storedSchemaVersion() {
  auto& st = prepare("SELECT MAX(version) FROM schema_version");
  int version = st.step() && !st.isNull(0) ? static_cast<int>(st.integer(0)) : 0;
  st.reset();
  return version;
}

void Database::migrate() {
  begin();
  try {
    lockForMigration();
    exec("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT PRIMARY KEY)");
    const int stored = storedSchemaVersion();
    if (stored > schemaVersion()) {
      throw DatabaseError("the database has schema version " + std::to_string(stored) +
                          ", newer than this service's " + std::to_string(schemaVersion()));
    }
    for (int version = stored + 1; version <= schemaVersion(); ++version) {
      const Migration& step = migrations()[static_cast<size_t>(version - 1)];
      if (!step.rowIdStorageOnly || keepsRowsByRowId()) {
        exec(withSequenceKey(step.sql, sequenceKey()).c_str());
      }
      prepare("INSERT INTO schema_version (version) VALUES (?1)")
          .bind(1, static_cast<std::int64_t>(version))
          .run();
    }
    exec("COMMIT");
  } catch (...) {
    try {
      exec("ROLLBACK");
    } catch (const DatabaseError&) {
    }
    throw;
  }
}

std::string numberedToDollar(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  char quote = 0;  // inside '...' or "..."
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote) {
      if (c == quote) quote = 0;  // a doubled quote closes and reopens: same result
      out.push_back(c);
    } else if (c == '\'' || c == '"') {
      quote = c;
      out.push_back(c);
    } else if (c == '?' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
      out.push_back('$');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

ServerConnectionCounters& serverConnectionCounters() {
  static ServerConnectionCounters counters;
  return counters;
}

std::unique_ptr<Database> Database::open(const DatabaseAddress& address, Durability durability) {
  if (address.kind == DatabaseAddress::Kind::Postgres) {
    return openPostgres(address.location, durability);
  }
  return openSqlite(address.location, durability);
}

}  // namespace tulva::service
