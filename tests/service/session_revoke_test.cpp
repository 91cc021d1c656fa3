// Sessions are resolved from memory once read; a revocation must still end
// them at once, on every lane.
#include "service_suite.h"

namespace tulva::test {
namespace {

class SessionRevoke : public ServiceSuite {};

TEST_F(SessionRevoke, ARevokedSessionIsRefusedAtOnceThoughItWasServedFromMemory) {
  ASSERT_EQ(admin("add_watcher", {{"uid", "revoked-watcher"}, {"balance", "10"}}).status(), 0);
  auto login = [] {
    return http()
        .post("/dev/login", {{"uid", "revoked-watcher"}})
        .data()["session"]
        .get<std::string>();
  };
  const std::vector<std::string> sessions = {login(), login()};
  auto ask = [](const std::string& session) {
    return http()
        .post("/api/v2/get_watcher_info",
              {{"platformId", "100"}, {"roomId", "200"}, {"uid", "revoked-watcher"}}, session)
        .status();
  };
  const int refused = ask("not-a-session");
  ASSERT_NE(refused, 0);
  // Several requests each, so that every lane has read the sessions and keeps them.
  for (int i = 0; i < 16; ++i) {
    for (const auto& s : sessions) ASSERT_EQ(ask(s), 0);
  }

  Reply revoked = admin("revoke_sessions", {{"uid", "revoked-watcher"}});
  ASSERT_EQ(revoked.status(), 0) << revoked.body;
  EXPECT_EQ(revoked.data()["revoked"], 2);
  for (int i = 0; i < 16; ++i) {
    for (const auto& s : sessions) EXPECT_EQ(ask(s), refused) << "a revoked session was served";
  }
  EXPECT_EQ(ask(login()), 0) << "a new session after the revocation";
  EXPECT_NE(admin("revoke_sessions", {}).status(), 0) << "a revocation without a uid";
}

}  // namespace
}  // namespace tulva::test
