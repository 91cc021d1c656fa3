// The shared backend: a PostgreSQL server that every node of the service
// talks to. Statements are prepared once per connection with the shared
// SQL's `?N` parameters as `$N`; values travel as bound text parameters.
#include <libpq-fe.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "database.h"
#include "database_backends.h"

namespace tulva::service {

namespace {

// The SQLSTATEs of races another connection won.
Conflict lostRace(const char* state) {
  if (state == nullptr) return Conflict::None;
  const std::string code(state);
  if (code == "23505") return Conflict::DuplicateKey;                    // unique_violation
  if (code == "40001" || code == "40P01") return Conflict::Transaction;  // serialization, deadlock
  return Conflict::None;
}

[[noreturn]] void fail(PGconn* conn, const PGresult* result, const std::string& what) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  std::string message = result ? PQresultErrorMessage(result) : "";
  if (message.empty()) message = PQerrorMessage(conn);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  throw DatabaseError(what + ": " + message, lostRace(state));
}

struct ResultHolder {
  PGresult* result = nullptr;
  ~ResultHolder() { clear(); }
  void clear() {
    if (result) PQclear(result);
    result = nullptr;
  }
};

// The connection and what its statements share. A connection made again
// (after the server went away) keeps its PGconn but starts a new generation:
// its statements prepare themselves again before they next run.
struct Link {
  PGconn* conn = nullptr;
  std::uint64_t generation = 0;
  std::int64_t changes = 0;  // rows changed by the last statement that changed any
  std::int64_t totalChanges = 0;
  bool inTransaction = false;
  std::function<void()> reconnect;

  // Outside a transaction this service only reads, so a statement that found
  // the connection gone runs again on a new one rather than fail its request.
  bool mayRunAgain() const { return !inTransaction && PQstatus(conn) != CONNECTION_OK; }
};

class PostgresStatement final : public Statement {
 public:
  PostgresStatement(Link& link, std::string name, const std::string& sql)
      : link_(link), name_(std::move(name)), sql_(numberedToDollar(sql)) {
    prepare();
    ResultHolder described{PQdescribePrepared(link_.conn, name_.c_str())};
    if (PQresultStatus(described.result) != PGRES_COMMAND_OK) {
      fail(link_.conn, described.result, "describe " + sql);
    }
    values_.resize(static_cast<size_t>(PQnparams(described.result)));
  }

  bool step() override {
    if (!executed_) execute();
    return ++row_ < (rows_.result ? PQntuples(rows_.result) : 0);
  }
  void reset() override {
    rows_.clear();
    executed_ = false;
    row_ = -1;
    for (auto& value : values_) value.reset();
  }
  std::int64_t integer(int column) const override {
    return std::strtoll(PQgetvalue(rows_.result, row_, column), nullptr, 10);
  }
  std::string text(int column) const override { return std::string(textView(column)); }
  std::string_view textView(int column) const override {
    return {PQgetvalue(rows_.result, row_, column),
            static_cast<size_t>(PQgetlength(rows_.result, row_, column))};
  }
  bool isNull(int column) const override { return PQgetisnull(rows_.result, row_, column) == 1; }

 protected:
  void bindInteger(int index, std::int64_t value) override { slot(index) = std::to_string(value); }
  void bindText(int index, std::string_view value) override {
    // Text parameters end at the first NUL; refuse rather than store less.
    if (value.find('\0') != std::string_view::npos) {
      throw DatabaseError("a text value holds a NUL byte");
    }
    slot(index) = std::string(value);
  }
  void bindNullValue(int index) override { slot(index).reset(); }

 private:
  std::optional<std::string>& slot(int index) {
    if (index < 1 || static_cast<size_t>(index) > values_.size()) {
      throw DatabaseError("parameter ?" + std::to_string(index) + " is not in the statement");
    }
    return values_[static_cast<size_t>(index - 1)];
  }

  void prepare() {
    ResultHolder prepared{PQprepare(link_.conn, name_.c_str(), sql_.c_str(), 0, nullptr)};
    if (PQresultStatus(prepared.result) != PGRES_COMMAND_OK && link_.mayRunAgain()) {
      link_.reconnect();
      prepared.clear();
      prepared.result = PQprepare(link_.conn, name_.c_str(), sql_.c_str(), 0, nullptr);
    }
    if (PQresultStatus(prepared.result) != PGRES_COMMAND_OK) {
      fail(link_.conn, prepared.result, "prepare " + sql_);
    }
    preparedIn_ = link_.generation;
  }

  void execute() {
    if (preparedIn_ != link_.generation) prepare();
    std::vector<const char*> pointers;
    pointers.reserve(values_.size());
    for (const auto& value : values_) pointers.push_back(value ? value->c_str() : nullptr);
    rows_.clear();
    auto run = [&] {
      return PQexecPrepared(link_.conn, name_.c_str(), static_cast<int>(pointers.size()),
                            pointers.data(), nullptr, nullptr, 0);
    };
    rows_.result = run();
    executed_ = true;
    auto status = PQresultStatus(rows_.result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && link_.mayRunAgain()) {
      link_.reconnect();
      prepare();
      rows_.clear();
      rows_.result = run();
      status = PQresultStatus(rows_.result);
    }
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      PGresult* failed = rows_.result;
      rows_.result = nullptr;
      ResultHolder holder{failed};
      fail(link_.conn, failed, "run");
    }
    const char* affected = PQcmdTuples(rows_.result);
    if (status == PGRES_COMMAND_OK && affected[0] != '\0') {
      link_.changes = std::strtoll(affected, nullptr, 10);
      link_.totalChanges += link_.changes;
    }
  }

  Link& link_;
  std::string name_;
  std::string sql_;
  std::uint64_t preparedIn_ = 0;
  std::vector<std::optional<std::string>> values_;
  ResultHolder rows_;
  bool executed_ = false;
  int row_ = -1;
};

void ignoreNotice(void*, const char*) {}

class PostgresDatabase final : public Database {
 public:
  PostgresDatabase(const std::string& uri, Durability durability) : durability_(durability) {
    link_.conn = PQconnectdb(uri.c_str());
    if (PQstatus(link_.conn) != CONNECTION_OK) {
      std::string message = PQerrorMessage(link_.conn);
      while (!message.empty() && message.back() == '\n') message.pop_back();
      PQfinish(link_.conn);
      ++serverConnectionCounters().failures;
      throw DatabaseError("cannot connect to PostgreSQL: " + message);
    }
    ++serverConnectionCounters().opened;
    PQsetNoticeProcessor(link_.conn, ignoreNotice, nullptr);
    link_.reconnect = [this] {
      reconnectIfLost();
    };
    configureSession();
  }
  ~PostgresDatabase() override {
    dropStatements();
    PQfinish(link_.conn);
    ++serverConnectionCounters().closed;
  }

  void exec(const char* sql) override {
    const std::string_view command(sql);
    if (command == "COMMIT" || command == "ROLLBACK") link_.inTransaction = false;
    ResultHolder done{PQexec(link_.conn, sql)};
    const auto status = PQresultStatus(done.result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      fail(link_.conn, done.result, sql);
    }
    // A COMMIT of a transaction that had failed is reported as ROLLBACK, not as an error.
    if (command == "COMMIT" && std::string_view(PQcmdStatus(done.result)) != "COMMIT") {
      throw DatabaseError("the transaction was rolled back");
    }
  }
  std::int64_t changes() const override { return link_.changes; }
  std::int64_t totalChanges() const override { return link_.totalChanges; }
  void begin() override {
    reconnectIfLost();
    exec("BEGIN");
    link_.inTransaction = true;
  }

 protected:
  // A connection lost between transactions is made again; one lost inside a
  // transaction fails that transaction, whose callers are told so.
  void beforeStatement() override {
    if (!link_.inTransaction) reconnectIfLost();
  }
  std::unique_ptr<Statement> makeStatement(const std::string& sql) override {
    return std::make_unique<PostgresStatement>(link_, "s" + std::to_string(++statements_), sql);
  }
  // Nodes starting together take turns; the lock ends with the transaction.
  void lockForMigration() override { exec("SELECT pg_advisory_xact_lock(7378240)"); }
  const char* sequenceKey() const override {
    return "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
  }
  bool keepsRowsByRowId() const override { return false; }

 private:
  void configureSession() {
    exec("SET client_encoding = 'UTF8'");
    // Normal: a commit is acknowledged before it reaches the disk; a crash of
    // this node loses nothing, a crash of the server may lose the last moment.
    if (durability_ == Durability::Normal) exec("SET synchronous_commit = off");
  }
  // The same PGconn, connected again; the statements prepare again when next run.
  void reconnectIfLost() {
    if (PQstatus(link_.conn) == CONNECTION_OK) return;
    PQreset(link_.conn);
    if (PQstatus(link_.conn) != CONNECTION_OK) {
      ++serverConnectionCounters().failures;
      throw DatabaseError(std::string("PostgreSQL is unreachable: ") + PQerrorMessage(link_.conn));
    }
    ++link_.generation;
    ++serverConnectionCounters().reconnects;
    configureSession();
  }

  Durability durability_;
  Link link_;
  std::uint64_t statements_ = 0;
};

}  // namespace

std::unique_ptr<Database> openPostgres(const std::string& uri, Durability durability) {
  return std::make_unique<PostgresDatabase>(uri, durability);
}

}  // namespace tulva::service
