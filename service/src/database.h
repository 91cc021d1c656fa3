#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tulva::service {

// How a statement lost a race with another connection (another node), after
// which the same work, run again, sees what the winner committed.
enum class Conflict {
  None,
  // A unique key the other connection has just committed: running the one
  // request again, after its savepoint, is enough.
  DuplicateKey,
  // A deadlock or serialization failure: locks this transaction holds take
  // part, so the whole transaction goes and runs again.
  Transaction,
  // A statement sent ahead (Database::runAssuming) did not do what its job
  // took for granted: the transaction runs again, every statement awaited.
  Assumption,
};

struct DatabaseError : std::runtime_error {
  explicit DatabaseError(const std::string& message, Conflict lost = Conflict::None)
      : std::runtime_error(message), conflict(lost) {}
  Conflict conflict;
};

// One prepared statement. Values are always bound, never spliced into SQL.
// Parameters are numbered `?1 ?2 ...` whatever the backend; a parameter left
// unbound is NULL.
class Statement {
 public:
  virtual ~Statement() = default;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value) {
    bindInteger(index, value);
    return *this;
  }
  Statement& bind(int index, std::string_view value) {
    bindText(index, value);
    return *this;
  }
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bindNull(int index) {
    bindNullValue(index);
    return *this;
  }
  Statement& bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, *value) : bindNull(index);
  }
  Statement& bind(int index, const std::optional<std::int64_t>& value) {
    return value ? bind(index, *value) : bindNull(index);
  }

  // Advances to the next row; false when done.
  virtual bool step() = 0;
  // Runs a statement that returns no rows.
  void run() {
    while (step()) {
    }
    reset();
  }
  // Forgets the rows and the bound values.
  virtual void reset() = 0;

  virtual std::int64_t integer(int column) const = 0;
  virtual std::string text(int column) const = 0;
  // The same text without a copy; valid until the next step or reset.
  virtual std::string_view textView(int column) const = 0;
  virtual bool isNull(int column) const = 0;

 protected:
  virtual void bindInteger(int index, std::int64_t value) = 0;
  virtual void bindText(int index, std::string_view value) = 0;
  virtual void bindNullValue(int index) = 0;
};

enum class Durability { Full, Normal };

// Where the data lives: `sqlite:PATH` or a `postgresql://` connection URI.
struct DatabaseAddress {
  enum class Kind { Sqlite, Postgres };
  Kind kind = Kind::Sqlite;
  std::string location;  // the file, or the whole connection URI

  // Nothing for text that names neither backend.
  static std::optional<DatabaseAddress> parse(const std::string& text);
};

// A connection with its own cache of prepared statements; used by one thread.
// The SQL handed to it is the dialect both backends accept: numbered
// parameters, ON CONFLICT, RETURNING, no functions of one engine only.
// How this process's connections to a database server fared (PostgreSQL;
// a SQLite file has no connection to lose). Counted from every thread.
struct ServerConnectionCounters {
  std::atomic<std::uint64_t> opened{0};
  std::atomic<std::uint64_t> closed{0};
  std::atomic<std::uint64_t> reconnects{0};  // a lost connection made again
  std::atomic<std::uint64_t> failures{0};    // a connection or reconnection refused
};
ServerConnectionCounters& serverConnectionCounters();

class Database {
 public:
  static std::unique_ptr<Database> open(const DatabaseAddress& address, Durability durability);
  virtual ~Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Statements without parameters or rows (transaction control, schema).
  virtual void exec(const char* sql) = 0;
  // A cached statement, reset and ready to bind.
  Statement& prepare(const std::string& sql);
  // The same for SQL written in the code, found by where its text lies rather
  // than by hashing the text: every request runs a few of these.
  template <std::size_t N>
  Statement& prepare(const char (&sql)[N]) {
    return prepareWritten(sql);
  }
  // Runs `statement`, which its caller expects to change `rows` rows, and
  // says whether it did. Once `assumeOutcomes` allows it, a backend may
  // instead send it ahead, take the outcome for granted and go on at once;
  // the statement that next waits for the server then fails with
  // Conflict::Assumption if the outcome was otherwise. Only the writer,
  // which can run its batch again, allows it.
  virtual bool runAssuming(Statement& statement, std::int64_t rows) {
    statement.run();
    return changes() == rows;
  }
  virtual void assumeOutcomes(bool /*allowed*/) {}
  // Rows changed by the last statement that changed any.
  virtual std::int64_t changes() const = 0;
  // Rows changed by every statement since the connection opened: a job that
  // changed nothing shows none.
  virtual std::int64_t totalChanges() const = 0;
  // Opens the writer's transaction: it holds the write lock (SQLite) or is a
  // plain transaction whose row locks order concurrent writers (PostgreSQL).
  virtual void begin() = 0;

  // Brings the schema to the newest version, one migration at a time, each
  // recorded in schema_version. Safe when several nodes start at once.
  void migrate();
  // The schema version this build creates.
  static int schemaVersion();
  int storedSchemaVersion();

 protected:
  Database() = default;
  virtual std::unique_ptr<Statement> makeStatement(const std::string& sql) = 0;
  // Runs before every statement is handed out, outside and inside transactions.
  virtual void beforeStatement() {}
  // Takes the lock that lets one connection at a time migrate, inside the
  // transaction begun for it.
  virtual void lockForMigration() = 0;
  // The column type of an ever-growing row number that is the table's key.
  virtual const char* sequenceKey() const = 0;
  // Whether a table's rows are kept by a hidden row id, apart from its key
  // (SQLite): some schema steps are only for that storage.
  virtual bool keepsRowsByRowId() const = 0;
  // Statements go before their connection closes.
  void dropStatements() {
    written_.clear();
    cache_.clear();
  }

 private:
  Statement& prepareWritten(const char* sql);

  std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
  // By the address of a string literal: the same text in two places is two
  // entries for one statement.
  std::unordered_map<const char*, Statement*> written_;
};

// `?N` parameters as `$N`, leaving quoted text and identifiers alone.
std::string numberedToDollar(std::string_view sql);

}  // namespace tulva::service
