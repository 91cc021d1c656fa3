// The embedded backend: one SQLite file in WAL mode; the writer's
// transaction takes the write lock up front.
#include <sqlite3.h>

#include <mutex>

#include "database.h"
#include "database_backends.h"
#include "log_gathering_vfs.h"

namespace tulva::service {

namespace {

// Holds one prepared statement from construction to destruction. db_ is kept only to read error
// messages, and the object must be gone before that connection closes.
class SqliteStatement final : public Statement {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    // A failed prepare leaves stmt_ null, so nothing needs finalizing when the constructor throws.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
      throw DatabaseError(std::string("prepare: ") + sqlite3_errmsg(db) + " in " +
                          std::string(sql));
    }
  }
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  bool step() override {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DatabaseError(std::string("step: ") + sqlite3_errmsg(db_));
  }
  void reset() override {
    // sqlite3_reset keeps the bindings, so they are cleared apart; otherwise a parameter left
    // unbound next time would carry the old value instead of NULL.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t integer(int column) const override { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) const override { return std::string(textView(column)); }
  std::string_view textView(int column) const override {
    // The text is fetched before its size, since fetching may convert the value and change its
    // byte count. NULL gives an empty view, the same as an empty string; isNull tells them apart.
    const auto* data = sqlite3_column_text(stmt_, column);
    if (data == nullptr) return {};
    return {reinterpret_cast<const char*>(data),
            static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
  }
  bool isNull(int column) const override {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
  }

 protected:
  void bindInteger(int index, std::int64_t value) override {
    sqlite3_bind_int64(stmt_, index, value);
  }
  void bindText(int index, std::string_view value) override {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
    // before step runs.
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  void bindNullValue(int index) override { sqlite3_bind_null(stmt_, index); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteDatabase final : public Database {
 public:
  SqliteDatabase(const std::string& path, Durability durability) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      // The message is copied first because it belongs to the connection, which must be closed
      // even after a failed open.
      sqlite3_close(db_);
      throw DatabaseError("cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    // In WAL mode FULL syncs the log at each commit, while NORMAL may lose the latest commits on
    // power loss but keeps the file consistent.
    exec(durability == Durability::Full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
  }
  ~SqliteDatabase() override {
    // The statement cache lives in the base class, which is destroyed after this body;
    // sqlite3_close refuses while statements remain.
    dropStatements();
    sqlite3_close(db_);
  }

  void exec(const char* sql) override {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw DatabaseError(message);
    }
  }
  std::int64_t changes() const override { return sqlite3_changes(db_); }
  std::int64_t totalChanges() const override { return sqlite3_total_changes64(db_); }
  // A plain BEGIN would take the write lock only at the first write, where a transaction that has
  // already read can fail at once if another writer got in.
  void begin() override { exec("BEGIN IMMEDIATE"); }

 protected:
  std::unique_ptr<Statement> makeStatement(const std::string& sql) override {
    return std::make_unique<SqliteStatement>(db_, sql);
  }
  // BEGIN IMMEDIATE already keeps every other writer out.
  void lockForMigration() override {}
  const char* sequenceKey() const override { return "INTEGER PRIMARY KEY AUTOINCREMENT"; }
  bool keepsRowsByRowId() const override { return true; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<Database> openSqlite(const std::string& path, Durability durability) {
  // Every connection is used by one thread only, so SQLite's own locks are
  // not needed; nor its memory statistics, which take one lock that every
  // thread's every allocation would share. Set before SQLite starts up; then
  // the file layer that writes a commit's log frames at once.
  static std::once_flag configured;
  // Threads opening together wait here until the first has configured SQLite.
  std::call_once(configured, [] {
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    installLogGatheringVfs();
  });
  return std::make_unique<SqliteDatabase>(path, durability);
}

}  // namespace tulva::service
