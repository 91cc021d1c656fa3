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

// A statement sent ahead, with what its job took for granted; without a
// name, a command without parameters (BEGIN).
struct Ahead {
  std::string name;
  std::vector<std::optional<std::string>> values;
  std::int64_t rows;
  const char* command = nullptr;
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
  bool assume = false;
  // Left with results it could not read: made again before it is next used.
  bool unusable = false;
  std::vector<Ahead> ahead;  // kept here until something waits for the server
  std::function<void()> reconnect;

  // Outside a transaction this service only reads, so a statement that found
  // the connection gone runs again on a new one rather than fail its request.
  bool mayRunAgain() const { return !inTransaction && PQstatus(conn) != CONNECTION_OK; }

  // Sends the statements kept ahead in one pipeline, and `awaited` after
  // them if given: one round trip for all of them. Throws at the first that
  // failed or did otherwise than assumed; else `awaited`'s result, for the
  // caller to clear.
  PGresult* sendAhead(const Ahead* awaited = nullptr) {
    if (ahead.empty()) return nullptr;
    std::vector<Ahead> sending = std::move(ahead);
    ahead.clear();
    if (PQenterPipelineMode(conn) != 1) fail(conn, nullptr, "pipeline");
    std::vector<const char*> pointers;
    auto send = [&](const Ahead& statement) {
      if (statement.command) {
        PQsendQueryParams(conn, statement.command, 0, nullptr, nullptr, nullptr, nullptr, 0);
        return;
      }
      pointers.clear();
      for (const auto& value : statement.values)
        pointers.push_back(value ? value->c_str() : nullptr);
      PQsendQueryPrepared(conn, statement.name.c_str(), static_cast<int>(pointers.size()),
                          pointers.data(), nullptr, nullptr, 0);
    };
    for (const Ahead& statement : sending) send(statement);
    if (awaited) send(*awaited);
    PQpipelineSync(conn);
    std::optional<DatabaseError> failure;
    // Every result is read, also after a failure, so that the connection
    // leaves pipeline mode ready for the rollback.
    for (size_t i = 0; i < sending.size(); ++i) {
      ResultHolder result{PQgetResult(conn)};
      if (!result.result) break;  // the connection is gone
      const auto state = PQresultStatus(result.result);
      if (state == PGRES_COMMAND_OK || state == PGRES_TUPLES_OK) {
        const char* affected = PQcmdTuples(result.result);
        const std::int64_t rows = affected[0] != '\0' ? std::strtoll(affected, nullptr, 10) : 0;
        if (rows != sending[i].rows && !failure) {
          failure.emplace("a statement sent ahead changed " + std::to_string(rows) + " rows, not " +
                              std::to_string(sending[i].rows),
                          Conflict::Assumption);
        }
      } else if (state != PGRES_PIPELINE_ABORTED && !failure) {
        const char* code = PQresultErrorField(result.result, PG_DIAG_SQLSTATE);
        const Conflict lost = lostRace(code);
        std::string message = PQresultErrorMessage(result.result);
        while (!message.empty() && message.back() == '\n') message.pop_back();
        failure.emplace("sent ahead: " + message,
                        lost == Conflict::Transaction ? lost : Conflict::Assumption);
      }
      while (PGresult* rest = PQgetResult(conn)) PQclear(rest);  // the query's end
    }
    ResultHolder result;
    if (awaited) {
      result.result = PQgetResult(conn);
      while (PGresult* rest = PQgetResult(conn)) PQclear(rest);
    }
    ResultHolder sync{PQgetResult(conn)};
    if (PQexitPipelineMode(conn) != 1) unusable = true;
    if (!sync.result || PQresultStatus(sync.result) != PGRES_PIPELINE_SYNC) {
      fail(conn, nullptr, "pipeline");
    }
    if (failure) throw *failure;
    PGresult* awaitedResult = result.result;
    result.result = nullptr;
    return awaitedResult;
  }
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

  // Keeps the statement with its values to go with the next round trip.
  void sendAhead(std::int64_t rows) {
    if (preparedIn_ != link_.generation) prepare();
    link_.ahead.push_back({name_, values_, rows});
    reset();
    link_.changes = rows;
    link_.totalChanges += rows;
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
    rows_.clear();
    // What was sent ahead goes with this statement, in the same round trip.
    if (!link_.ahead.empty()) {
      const Ahead awaited{name_, values_, 0};
      rows_.result = link_.sendAhead(&awaited);
    }
    std::vector<const char*> pointers;
    pointers.reserve(values_.size());
    for (const auto& value : values_) pointers.push_back(value ? value->c_str() : nullptr);
    auto run = [&] {
      return PQexecPrepared(link_.conn, name_.c_str(), static_cast<int>(pointers.size()),
                            pointers.data(), nullptr, nullptr, 0);
    };
    if (!rows_.result) rows_.result = run();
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
    if (command == "ROLLBACK") link_.ahead.clear();  // they would go back with it
    if (command == "COMMIT" || command == "ROLLBACK") link_.inTransaction = false;
    // Not in the same pipeline: the server would commit even what did
    // otherwise than assumed.
    link_.sendAhead();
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
  bool runAssuming(Statement& statement, std::int64_t rows) override {
    if (!link_.assume || !link_.inTransaction) return Database::runAssuming(statement, rows);
    static_cast<PostgresStatement&>(statement).sendAhead(rows);
    return true;
  }
  void assumeOutcomes(bool allowed) override { link_.assume = allowed; }
  std::int64_t changes() const override { return link_.changes; }
  std::int64_t totalChanges() const override { return link_.totalChanges; }
  void begin() override {
    reconnectIfLost();
    // Where outcomes may be assumed, BEGIN goes with the batch's first statement.
    if (link_.assume) {
      link_.ahead.push_back({{}, {}, 0, "BEGIN"});
    } else {
      exec("BEGIN");
    }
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
    if (PQstatus(link_.conn) == CONNECTION_OK && !link_.unusable) return;
    link_.unusable = false;
    PQreset(link_.conn);
    if (PQstatus(link_.conn) != CONNECTION_OK) {
      ++serverConnectionCounters().failures;
      throw DatabaseError(std::string("PostgreSQL is unreachable: ") + PQerrorMessage(link_.conn));
    }
    ++link_.generation;
    link_.ahead.clear();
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
