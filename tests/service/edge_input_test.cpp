// Input at the edge of what the service stores: bytes that are not text, and
// numbers near the limits of the fields they land in.
#include <sqlite3.h>

#include "postgres_server.h"
#include "service_suite.h"

namespace tulva::test {
namespace {

// Up to this value a double holds each whole number exactly. From 2^53 on neighbours merge, as
// 2^53 + 1 rounds to 2^53, so a client that reads JSON numbers as doubles could show a wrong
// balance.
constexpr long long kMaxBalance = 9007199254740991;  // 2^53 - 1

// GoogleTest builds a new fixture for each test, so each one starts its own broker and its own
// service process.
class EdgeInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service process is constructed with the broker, so the broker is already running by
    // then.
    broker_.start();
    service_ = std::make_unique<ServiceProcess>(
        broker_, std::vector<std::string>{"--dev", "--seed", "demo"});
    service_->start();
  }
  HttpClient http() { return service_->client(); }
  Reply admin(const std::string& command, const Fields& fields) {
    return http().send("POST", "/admin/" + command, encodeForm(fields),
                       "application/x-www-form-urlencoded",
                       {{"X-Admin-Key", service_->adminKey()}});
  }
  // Each call logs in afresh, trades the session for a streamer token and sends the form with
  // both. It is bound to streamer1 and room 200. The form is taken by value, so putting the token
  // in front leaves the caller's copy as it was.
  Reply asStreamer(const std::string& endpoint, Fields fields) {
    std::string session = http().post("/dev/login", {{"uid", "streamer1"}}).data()["session"];
    std::string token =
        http()
            .post("/api/streamer/hy_config",
                  {{"platformId", "100"}, {"uid", "streamer1"}, {"roomId", "200"}}, session)
            .data()["streamerToken"];
    fields.insert(fields.begin(), {"streamer_token", token});
    return http().post("/api/" + endpoint, fields, session);
  }
  // The stored balance and whether SQLite holds it as a whole number.
  std::pair<std::string, long long> storedBalance(const std::string& uid) {
    sqlite3* db = nullptr;
    // Read-only, because the service process still has this database in use.
    sqlite3_open_v2((service_->dataDir() + "/tulva.db").c_str(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT typeof(balance), balance FROM users WHERE uid = ?1", -1, &st,
                       nullptr);
    sqlite3_bind_text(st, 1, uid.c_str(), -1, SQLITE_TRANSIENT);
    // Stays "missing" when no row matches, and also when the open or prepare fails, since stepping
    // a null statement doesn't return SQLITE_ROW.
    std::pair<std::string, long long> result{"missing", 0};
    if (sqlite3_step(st) == SQLITE_ROW) {
      // The text belongs to the statement, so it is copied into the string before the finalize
      // below.
      result = {reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                sqlite3_column_int64(st, 1)};
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return result;
  }

  Broker broker_;
  // Declared after the broker, so it is destroyed first and the process never outlives the broker
  // object it was given.
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(EdgeInput, BytesThatAreNotUtf8AreABadRequestAndStoreNothing) {
  struct Case {
    const char* what;
    std::function<Reply()> send;
  };
  // The lambdas only describe the requests; each is sent when the loop below calls it.
  const std::vector<Case> cases = {
      {"a vote title cut inside a character",
       [&] {
         // 0xE7 opens a three-byte character, but its two continuation bytes are absent.
         return asStreamer("streamer/hy_resource/post_specific", voteForm("投\xe7"));
       }},
      {"a stray byte in a riddle answer",
       [&] {
         // 0xFF can't occur anywhere in UTF-8.
         return asStreamer("streamer/hy_resource/post_specific", {{"t", "3"},
                                                                  {"title", "猜"},
                                                                  {"participatePrice", "0"},
                                                                  {"riddleTips", "提示"},
                                                                  {"riddleAnswer", "\xff"}});
       }},
      {"a watcher uid with an invalid byte",
       [&] {
         return admin("add_watcher", {{"uid", "watcher\xff"}});
       }},
      {"an encoded surrogate in a nickname",
       [&] {
         // ED A0 80 has the shape of a three-byte character but decodes to U+D800, a surrogate,
         // which UTF-8 excludes.
         return admin("add_watcher", {{"uid", "watcher99"}, {"nickname", "\xed\xa0\x80"}});
       }},
      {"an overlong slash in a query",
       [&] {
         // C0 AF would decode to 0x2F, a slash, which must be written as one byte.
         return http().get("/tulva/draw?roomId=%C0%AF");
       }},
  };
  for (const auto& c : cases) {
    Reply reply = c.send();
    EXPECT_EQ(reply.status(), 400) << c.what << ": " << reply.body;
  }
  Reply own = asStreamer("streamer/hy_resource/get_list", {{"t", "1"}});
  ASSERT_EQ(own.status(), 0) << own.body;
  // A refused vote that had been saved anyway would be counted here.
  EXPECT_EQ(own.data()["streamerResourceCount"], 0);

  // Text the service shortens is cut between characters, never inside one.
  Fields longCurrency = voteForm("投票");
  for (auto& [key, value] : longCurrency) {
    if (key == "payCurrency") value = "萤币萤币萤币";  // 18 bytes, kept to 16
  }
  Reply saved = asStreamer("streamer/hy_resource/post_specific", longCurrency);
  ASSERT_EQ(saved.status(), 0) << saved.body;
  // Each character takes three bytes, so five fill 15 of the 16; the sixth would leave one stray
  // byte and is dropped whole.
  EXPECT_EQ(saved.data()["payCurrency"], "萤币萤币萤");
  // The name is 130 bytes long, with its last character on bytes 128 to 130, so a cut after 128 or
  // 129 would split it.
  Reply named =
      admin("add_watcher", {{"uid", "watcher98"}, {"nickname", std::string(127, 'a') + "萤"}});
  EXPECT_EQ(named.status(), 0) << named.body;

  // With none of it stored, the demo data still starts and describes itself.
  service_->kill(SIGTERM);
  service_->start();
  Reply info = http().post("/api/v2/get_watcher_info", {{"platformId", "100"}, {"roomId", "200"}});
  EXPECT_EQ(info.status(), 0) << "the service did not come back: " << service_->stderrLog();
}

TEST_F(EdgeInput, ALotteryDelayIsBoundedSoItsDrawTimeCannotOverflow) {
  Fields lottery = {{"roomId", "200"}, {"title", "抽奖"}, {"lotteryMethod", "2"}};
  // The first value is the largest signed 64-bit integer, so adding the current time would
  // overflow. The second is 367 days plus one millisecond, just beyond the accepted range.
  for (const char* delay : {"9223372036854775807", "31708800001"}) {
    // A fresh copy each round, so a form carries a single delayMs.
    Fields form = lottery;
    form.push_back({"delayMs", delay});
    EXPECT_EQ(admin("create_lottery", form).status(), 400) << delay;
  }
  Fields soon = lottery;
  soon.push_back({"delayMs", "31622400000"});  // a year ahead is still a date
  EXPECT_EQ(admin("create_lottery", soon).status(), 0);
  EXPECT_EQ(http().get("/tulva/draw?roomId=200").status(), 0) << "the service is gone";
}

TEST_F(EdgeInput, ABalanceStaysAWholeNumberEveryClientReadsExactly) {
  EXPECT_EQ(admin("add_watcher", {{"uid", "rich"}, {"balance", std::to_string(kMaxBalance + 1)}})
                .status(),
            400);
  // Five below the limit, which makes a top-up of 6 overshoot by one and a top-up of 5 land
  // exactly on it.
  ASSERT_EQ(admin("add_watcher", {{"uid", "nearly"}, {"balance", std::to_string(kMaxBalance - 5)}})
                .status(),
            0);
  Reply over = admin("topup", {{"uid", "nearly"}, {"amount", "6"}});
  EXPECT_EQ(over.status(), 400);
  EXPECT_NE(over.envelope.value("msg", "").find("exceed"), std::string::npos) << over.body;
  // SQLite stores whatever type it is given; a PostgreSQL BIGINT column holds integers only.
  const bool sqlite = !testsUsePostgres();
  if (sqlite) {
    // The refused top-up must leave the balance untouched. The type is compared too, since typeof
    // says "real" for a floating-point value.
    EXPECT_EQ(storedBalance("nearly"), std::make_pair(std::string("integer"), kMaxBalance - 5));
  }

  // The limit itself is allowed; only going past it is refused.
  Reply full = admin("topup", {{"uid", "nearly"}, {"amount", "5"}});
  ASSERT_EQ(full.status(), 0) << full.body;
  EXPECT_EQ(full.data()["balance"], kMaxBalance);
  if (sqlite) {
    EXPECT_EQ(storedBalance("nearly"), std::make_pair(std::string("integer"), kMaxBalance));
  }
}

}  // namespace
}  // namespace tulva::test
