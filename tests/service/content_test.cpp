// Pictures, content-network files, the statistics beacon and malformed HTTP.
#include <sqlite3.h>

#include <fstream>

#include "postgres_server.h"
#include "raw_connection.h"
#include "service_suite.h"

namespace tulva::test {
namespace {

// Adds a hand-built picture upload to the service suite, so that a test can vary the bytes, the
// streamer token and the session independently of each other.
class Content : public ServiceSuite {
 protected:
  // An empty sessionUid leaves the Authorization header out altogether. The token travels in the
  // query and not as a form field, since the body holds only the file part.
  Reply upload(const std::string& bytes, const std::string& token, const std::string& sessionUid) {
    // The boundary is written out here and again in the content type below; the two must match,
    // and the uploaded bytes must not contain it.
    std::string body =
        "--B0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.png\"\r\n"
        "Content-Type: image/png\r\n\r\n" +
        bytes + "\r\n--B0undary--\r\n";
    Fields headers;
    if (!sessionUid.empty()) headers.push_back({"Authorization", "Session " + session(sessionUid)});
    return http().send("POST", "/api/streamer/upload_image?streamer_token=" + percentEncode(token),
                       body, "multipart/form-data; boundary=B0undary", headers);
  }
  static const std::string& png() {
    // The lengths are given because the second piece begins with a zero byte: without the 6 the
    // string would end there and be empty. That byte also shows whether binary content comes back
    // whole.
    static const std::string bytes =
        std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\x01rest", 6);
    return bytes;
  }
};

TEST_F(Content, AnUploadedPictureIsServedFromTheContentNetwork) {
  Reply signature = streamerCall("streamer/get_image_signature", {});
  EXPECT_EQ(signature.status(), 0) << signature.body;
  Reply uploaded = upload(png(), streamerToken("streamer1"), "streamer1");
  ASSERT_EQ(uploaded.status(), 0) << uploaded.body;
  std::string url = uploaded.data()["url"];
  std::string prefix = "http://127.0.0.1:" + std::to_string(service().port()) + "/cdn/img/";
  // Finding the prefix at position 0 means that the address starts with it.
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  EXPECT_EQ(url.substr(url.size() - 4), ".png");
  // The prefix ends in "/cdn/img/", nine characters, so cutting at its size less 9 drops the
  // scheme, host and port and leaves the path.
  Reply fetched = http().get(url.substr(prefix.size() - 9));
  EXPECT_EQ(fetched.http, 200);
  EXPECT_EQ(fetched.contentType, "image/png");
  EXPECT_EQ(fetched.body, png());

  // Each upload gets its own generated name.
  EXPECT_NE(upload(png(), streamerToken("streamer1"), "streamer1").data()["url"], url);
}

TEST_F(Content, AnUploadIsServedAsThePictureItsBytesBeginAsAndNeverSniffed) {
  using namespace std::chrono_literals;
  // Reads the response head as raw text, so that exact header lines can be looked for. Without an
  // answer within five seconds it returns a text that fails those checks and shows up in their
  // messages.
  auto headOf = [this](const std::string& target) {
    RawConnection connection(service().port());
    connection.send("GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n");
    auto reply = connection.readResponse(5s);
    return reply ? reply->head : std::string("no answer");
  };
  // A picture's first bytes with a page behind them.
  const std::string disguised =
      std::string("\x89PNG\r\n\x1a\n", 8) + "<html><script>alert(document.cookie)</script>";
  Reply uploaded = upload(disguised, streamerToken("streamer1"), "streamer1");
  // The upload is accepted in spite of the markup behind the signature; what counts is how it is
  // served afterwards.
  ASSERT_EQ(uploaded.status(), 0) << uploaded.body;
  const std::string url = uploaded.data()["url"];
  const std::string served = headOf(url.substr(url.find("/cdn/img/")));
  EXPECT_NE(served.find("Content-Type: image/png\r\n"), std::string::npos) << served;
  // The nosniff header tells a browser to keep to the declared type and not to guess one from the
  // content, which here would look like a page.
  EXPECT_NE(served.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << served;

  // A file whose name says picture and whose bytes are none is served as
  // bytes a browser neither shows nor runs.
  std::ofstream(service().dataDir() + "/cdn/img/planted.png")
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"/>";
  // This file was written straight into the content directory and never passed the upload check,
  // so the type has to be decided from its bytes when it is served.
  const std::string planted = headOf("/cdn/img/planted.png");
  EXPECT_NE(planted.find("Content-Type: application/octet-stream\r\n"), std::string::npos)
      << planted;
  EXPECT_NE(planted.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << planted;
}

TEST_F(Content, UploadsAreRefusedWithoutTheStreamerOrAPicture) {
  // The refusals are told apart: 401 without a session, 403 for a session with a wrong streamer
  // token, and 400 when both are right but the body is not a picture upload.
  EXPECT_EQ(upload(png(), streamerToken("streamer1"), "").status(), 401);
  EXPECT_EQ(upload(png(), "forged", "streamer1").status(), 403);
  // The part still calls itself x.png of type image/png; only the bytes differ, so the refusal
  // must come from looking at them.
  EXPECT_EQ(upload("#!/bin/sh\nrm -rf /\n", streamerToken("streamer1"), "streamer1").status(), 400);
  // Session and token are valid here, which leaves the missing multipart body as the reason for
  // the 400.
  Reply noPart =
      http().send("POST", "/api/streamer/upload_image?streamer_token=" + streamerToken("streamer1"),
                  "plain", "text/plain", {{"Authorization", "Session " + session("streamer1")}});
  EXPECT_EQ(noPart.status(), 400);
}

TEST_F(Content, PathsCannotLeaveTheContentDirectories) {
  // Covers plain and percent-encoded climbs, a bare directory and a file that does not exist. All
  // get the same 404, so the answer does not tell one case from another.
  for (const char* target : {"/cdn/img/../tulva.db", "/cdn/tags/..%2Ftulva.db", "/cdn/../tulva.db",
                             "/cdn/tags/", "/cdn/assets/../tulva.db", "/cdn/assets/icons/../../x",
                             "/cdn/assets/missing.png", "/cdn/img/%2e%2e"}) {
    Reply reply = http().get(target);
    EXPECT_EQ(reply.http, 404) << target;
  }
}

TEST_F(Content, AssetsAreServedFromTheAssetsDirectory) {
  Reply avatar = http().get("/cdn/assets/avatar_1.png");
  EXPECT_EQ(avatar.http, 200);
  EXPECT_EQ(avatar.contentType, "image/png");
  // The asset is the plain text "avatar" and is still served as image/png: unlike under /cdn/img/,
  // the bytes do not decide the type here.
  EXPECT_EQ(avatar.body, "avatar");
  EXPECT_EQ(http().get("/cdn/assets/icons/close@3x.png").body, "icon");
}

// Seeded accounts and watchers added without a picture show a face drawn
// from their uid, served by the service itself (no assets directory needed).
TEST_F(Content, AccountsWithoutAPictureGetAGeneratedFace) {
  // Asks as the watcher itself, under its own session. A failed call is recorded and gives an
  // empty address, which then fails the comparison too.
  auto avatarOf = [](const std::string& uid) {
    Reply info = watcherCall("v2/get_watcher_info",
                             {{"platformId", "100"}, {"roomId", "200"}, {"uid", uid}}, uid);
    EXPECT_EQ(info.status(), 0) << info.body;
    return info.status() == 0 ? info.data()["avatar"].get<std::string>() : std::string();
  };
  const std::string base = "http://127.0.0.1:" + std::to_string(service().port());
  ASSERT_EQ(admin("add_watcher", {{"uid", "faceless1"}}).status(), 0);
  ASSERT_EQ(admin("add_watcher", {{"uid", "faceless2"}}).status(), 0);
  // A picture given when the watcher is added must be kept as it is, not replaced by a generated
  // face.
  ASSERT_EQ(admin("add_watcher", {{"uid", "own picture"}, {"avatar", base + "/mine.png"}}).status(),
            0);
  EXPECT_EQ(avatarOf("watcher1"), base + "/cdn/avatars/watcher1.svg");
  EXPECT_EQ(avatarOf("faceless1"), base + "/cdn/avatars/faceless1.svg");
  EXPECT_EQ(avatarOf("own picture"), base + "/mine.png");

  Reply first = http().get("/cdn/avatars/faceless1.svg");
  EXPECT_EQ(first.http, 200);
  EXPECT_EQ(first.contentType, "image/svg+xml");
  EXPECT_EQ(first.body.rfind("<svg", 0), 0u) << first.body;
  EXPECT_EQ(http().get("/cdn/avatars/faceless1.svg").body, first.body);  // the same face each time
  EXPECT_NE(http().get("/cdn/avatars/faceless2.svg").body, first.body);
  // The faces exist only under the .svg name, and an encoded slash in the name is refused like an
  // unknown file.
  EXPECT_EQ(http().get("/cdn/avatars/faceless1.png").http, 404);
  EXPECT_EQ(http().get("/cdn/avatars/..%2Fx.svg").http, 404);
}

TEST_F(Content, MalformedRequestsGetAClearFailure) {
  // 2 << 20 is 2097152 bytes, which has to lie above the service's limit for a body. The refusal
  // is an HTTP code of its own, whereas the broken form below is reported in the reply's status.
  Reply huge = http().send("POST", "/api/v2/get_watcher_info", std::string(2 << 20, 'a'),
                           "application/x-www-form-urlencoded", {});
  EXPECT_EQ(huge.http, 413) << huge.body;
  // %ZZ is no valid percent escape, since Z is not a hexadecimal digit.
  Reply brokenForm = http().send("POST", "/api/v2/get_watcher_info", "platformId=%ZZ",
                                 "application/x-www-form-urlencoded", {});
  EXPECT_EQ(brokenForm.status(), 400);
  EXPECT_EQ(http().post("/api/no/such/endpoint", {}).http, 404);
  // The endpoint exists but takes only POST, hence 405 and not 404.
  EXPECT_EQ(http().get("/api/v2/get_watcher_info").http, 405);
  // The service expects the scheme "Session", so a header with another scheme is refused and not
  // treated as if none had been sent.
  EXPECT_EQ(http()
                .send("POST", "/api/v2/get_watcher_info", "", "", {{"Authorization", "Bearer x"}})
                .status(),
            401);
  // The service is still there.
  EXPECT_EQ(
      http().post("/api/v2/get_watcher_info", {{"platformId", "100"}, {"roomId", "200"}}).status(),
      0);
}

TEST_F(Content, TheBeaconAnswersAGifAndStoresTheEvent) {
  // The marker is sent as cid, by which the row is looked up below, and as ptid, which is then
  // compared.
  std::string marker =
      "beacon-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  // Several parameters are left empty, and the beacon must still answer with its picture.
  Reply gif = http().get("/track/v4/va.gif?ssid=&proj=100&ch=&vid=200&cat=12&tid=&cid=" + marker +
                         "&ptid=" + marker + "&pcid=&rs=375x812");
  ASSERT_EQ(gif.http, 200);
  EXPECT_EQ(gif.contentType, "image/gif");
  EXPECT_EQ(gif.body.substr(0, 6), "GIF89a");

  // The skip comes after the checks on the answer, so those run with either database.
  if (testsUsePostgres()) GTEST_SKIP() << "reads the events from the SQLite file";
  sqlite3* db = nullptr;
  // Opened read-only, because the service is still running on the same file.
  ASSERT_EQ(sqlite3_open_v2((service().dataDir() + "/tulva.db").c_str(), &db, SQLITE_OPEN_READONLY,
                            nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT proj, vid, cat, ptid, rs FROM events WHERE cid = ?1", -1, &st,
                     nullptr);
  sqlite3_bind_text(st, 1, marker.c_str(), -1, SQLITE_TRANSIENT);
  // There is no wait or retry, so the event must already be stored and visible by the time the GIF
  // has arrived.
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  auto text = [&](int column) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, column)));
  };
  EXPECT_EQ(text(0), "100");
  EXPECT_EQ(text(1), "200");
  EXPECT_EQ(text(2), "12");
  EXPECT_EQ(text(3), marker);
  EXPECT_EQ(text(4), "375x812");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST_F(Content, TokensAreStoredOnlyAsDigests) {
  if (testsUsePostgres()) GTEST_SKIP() << "searches the SQLite file for the tokens";
  // The tokens are obtained before the files are read, so whatever the service stores for them is
  // already written.
  std::vector<std::string> secrets = {session("watcher6"), streamerToken("streamer1"),
                                      watcherToken("watcher6")};
  std::string stored;
  // SQLite in write-ahead mode keeps recent changes in the -wal file until a checkpoint, so the
  // main file alone could lack the newest tokens. A missing file simply adds nothing.
  for (const char* file : {"/tulva.db", "/tulva.db-wal"}) {
    std::ifstream in(service().dataDir() + file, std::ios::binary);
    stored += std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Without this check, files that could not be read would give an empty text in which no token is
  // ever found, and the test would pass for nothing.
  ASSERT_GT(stored.size(), 4096u);
  for (const auto& secret : secrets) {
    // An empty string is found at position 0 of any text, so a token that was never issued is
    // reported here under its real cause.
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(stored.find(secret), std::string::npos) << "a token is stored as handed out";
  }
}

TEST_F(Content, TheLogNamesPathsButNoSecrets) {
  std::string token = streamerToken("streamer1");
  std::string watcher = watcherToken("watcher1");
  // Puts the token in the query on purpose: that is where it would slip into a log that wrote
  // whole addresses.
  http().get("/api/streamer/hy_tag/get_specific?streamer_token=" + token + "&_id=x",
             session("streamer1"));
  std::string log = service().stderrLog();
  // Shows that requests are logged with their route. On an empty log the searches for secrets
  // below would prove nothing.
  EXPECT_NE(log.find(R"("method":"POST","route":"/api/streamer/hy_config")"), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find(watcher), std::string::npos);
  EXPECT_EQ(log.find(session("streamer1")), std::string::npos);
}

}  // namespace
}  // namespace tulva::test
