/*
 * Runs small scripts through ScriptRunner and checks the transcript it writes, one JSON record per
 * line. A script line opens a page, calls it, answers its requests, taps or changes the host; the
 * runner prints the step and then the records that step caused, and stops with status 2 at an
 * event it cannot carry out. GreetingPage gives the scripts a request, a label and a tap to work
 * on. The last test drives the host's clock directly, without a script.
 */
#include "headless/script_runner.h"

#include <gtest/gtest.h>

#include <sstream>

#include "foundation/callback_guard.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "ui/label.h"

namespace tulva::headless {
namespace {

// A page small enough to read at a glance: `show` asks the service for a
// greeting and shows it; tapping the greeting toasts and saves to the cache.
class GreetingPage : public Page {
 public:
  explicit GreetingPage(platform::Host& host) : context_(host) {}
  PageContext& context() override { return context_; }
  // Returning false for an unknown name is what lets the runner report a missing entry function.
  bool callEntry(const std::string& name, const Json& args) override {
    if (name != "show") return false;
    platform::HttpRequest request;
    request.url = context_.http.TULVA_HTTP_HEAD + "greeting";
    request.form["who"] = args.empty() ? Json("nobody") : args[0];
    context_.host.send(request, guard_.wrap([this](const Json& reply, const Json&) {
      // The script can give a reply as text to be decoded or as a ready JSON body; toTable accepts
      // both, so the rest of the callback need not care. A reply without a usable text shows "?".
      const Json decoded = toTable(reply);
      auto* label = context_.scene.root().add(
          std::make_unique<ui::Label>(rec::text(decoded, "text").value_or("?")));
      label->setFrame({0, 0, 100, 30});
      label->onTap([this] {
        context_.host.toast("hi");
        context_.host.cacheSave("greeted", "true");
      });
    }));
    return true;
  }

 private:
  PageContext context_;
  CallbackGuard guard_;
};

std::unique_ptr<Page> testPages(const std::string& name, platform::Host& host) {
  if (name == "greeting") return std::make_unique<GreetingPage>(host);
  return nullptr;
}

struct ScriptResult {
  int status;
  std::string transcript;
};

// For tests that need the output alone. The runner and its host are gone on return, so tests that
// look at the host afterwards build their own runner.
ScriptResult runScript(const std::string& script) {
  std::ostringstream out;
  ScriptRunner runner(out, testPages);
  std::istringstream in(script);
  const int status = runner.run(in);
  return {status, out.str()};
}

TEST(ScriptRunner, PrintsEachStepThenTheRecordsItCaused) {
  // Comments and empty lines count as steps although they print nothing, so step numbers match
  // script lines and the first one printed is 3.
  const ScriptResult run = runScript(
      "// a comment, then an empty line\n"
      "\n"
      R"({"open":"greeting"})"
      "\n"
      R"({"call":"show","args":["u1"]})"
      "\n"
      R"({"reply":{"url":"greeting","text":"{\"text\":\"你好\"}"}})"
      "\n"
      R"({"tap":{"text":"你好"}})"
      "\n"
      R"({"dump":"screen"})"
      "\n");
  EXPECT_EQ(run.status, 0);
  // Compared as exact text, because the order of records and of keys within them is part of what
  // is promised. The request comes after the step that sent it.
  EXPECT_EQ(run.transcript,
            "{\"step\":3}\n"
            "{\"step\":4}\n"
            "{\"request\":{\"method\":\"POST\","
            "\"url\":\"http://127.0.0.1:8300/api/greeting\",\"form\":{\"who\":\"u1\"}}}\n"
            "{\"step\":5}\n"
            "{\"step\":6}\n"
            "{\"toast\":\"hi\"}\n"
            "{\"cacheSave\":{\"key\":\"greeted\",\"value\":\"true\"}}\n"
            "{\"step\":7}\n"
            "{\"screen\":[\"你好\"]}\n");
}

TEST(ScriptRunner, StopsWithStatusTwoAtTheFirstEventItCannotCarryOut) {
  struct Case {
    const char* script;
    const char* why;
  } cases[] = {
      {R"({"open":"nowhere"})", "no page \"nowhere\""},
      {"{\"open\":\"greeting\"}\n{\"reply\":{\"url\":\"greeting\",\"body\":{}}}",
       "no unanswered request to an address ending with \"greeting\""},
      {"{\"open\":\"greeting\"}\n{\"tap\":{\"text\":\"missing\"}}",
       "no visible view with text \"missing\""},
      {R"({"bogus":1})", "unknown event \"bogus\""},
      {"not json", "the line is not a JSON object"},
      {R"({"host":{"os":"windows"}})", "\"os\" is \"ios\" or \"android\""},
      {"{\"open\":\"greeting\"}\n{\"call\":\"nope\"}", "the page has no entry function \"nope\""},
  };
  for (const Case& c : cases) {
    // The added advance event would succeed if it were reached, so its step number in the output
    // would show that the runner had gone on after the failure.
    const ScriptResult run = runScript(std::string(c.script) + "\n{\"advance\":1}\n");
    EXPECT_EQ(run.status, 2) << c.script;
    // Takes the last line. Starting at size - 2 skips the final newline; if there is no earlier
    // one, rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken.
    const std::string last =
        run.transcript.substr(run.transcript.rfind('\n', run.transcript.size() - 2) + 1);
    const Json error = Json::parse(last);
    EXPECT_EQ(error["error"], c.why) << c.script;
    EXPECT_TRUE(error["step"].is_number_integer());
    EXPECT_EQ(run.transcript.find("\"step\":" + std::to_string(error["step"].get<int>() + 1)),
              std::string::npos)
        << "nothing runs after the failing event";
  }
}

TEST(ScriptRunner, RepliesGoToTheOldestMatchingRequestAndHostPropertiesApply) {
  std::ostringstream out;
  ScriptRunner runner(out, testPages);
  // The host event comes first, so the page is already created with these properties. Both
  // requests go to the same address, which leaves age as the only way to choose between them.
  std::istringstream in(
      R"({"host":{"os":"android","env":2,"user":null,"screen":[812,375],"now":5000}})"
      "\n"
      R"({"open":"greeting"})"
      "\n"
      R"({"call":"show","args":["first"]})"
      "\n"
      R"({"call":"show","args":["second"]})"
      "\n"
      R"({"reply":{"url":"greeting","body":{"text":"one"}}})"
      "\n");
  ASSERT_EQ(runner.run(in), 0) << out.str();
  EXPECT_EQ(runner.host().os(), platform::Os::android);
  EXPECT_EQ(runner.host().environmentLevel(), 2);
  EXPECT_TRUE(runner.host().loggedInUser().is_null());
  EXPECT_EQ(runner.host().nowMs(), 5000);
  // The reply has used up the older request, so the second is now at the front of the queue.
  ASSERT_EQ(runner.host().pending().size(), 1u);
  EXPECT_EQ(runner.host().pending().front().request.form["who"], "second");
}

TEST(ScriptRunner, TextThatIsNotUtf8StillMakesATranscript) {
  std::ostringstream out;
  ScriptRunner runner(out, testPages);
  std::istringstream in(R"({"open":"greeting"})"
                        "\n"
                        R"({"call":"show"})"
                        "\n");
  ASSERT_EQ(runner.run(in), 0);
  // A page that cut a Chinese text in the middle of a character.
  runner.host().toast(std::string("\xE4\xBD", 2));
  // The toast was made between two runs. The same runner keeps its page and host, so this second
  // run writes the waiting record out; advancing by 0 moves no time.
  std::istringstream more(R"({"advance":0})"
                          "\n");
  EXPECT_EQ(runner.run(more), 0);
  // The two bytes begin a three-byte character. The incomplete piece is replaced by U+FFFD,
  // written EF BF BD in UTF-8, where strict JSON output would refuse it.
  EXPECT_NE(out.str().find("{\"toast\":\"\xEF\xBF\xBD"), std::string::npos) << out.str();
}

TEST(HeadlessClock, FiresTimersInTimeOrderAndRepeatsOnTheirPeriod) {
  HeadlessHost host(0);
  std::vector<std::string> fired;
  host.startTimer(300, false, [&] { fired.push_back("once@" + std::to_string(host.nowMs())); });
  const auto tick =
      host.startTimer(100, true, [&] { fired.push_back("tick@" + std::to_string(host.nowMs())); });
  // Reaches 250, so the repeating timer fires at 100 and 200. It is cancelled before 300, and the
  // next 100 ms bring just the single timer. The callbacks see the clock at their due time, not at
  // the end of the advance: 300 is reported although the clock ends at 350.
  host.advance(250);
  host.cancelTimer(tick);
  host.advance(100);
  EXPECT_EQ(fired, (std::vector<std::string>{"tick@100", "tick@200", "once@300"}));
  EXPECT_EQ(host.nowMs(), 350);
}

}  // namespace
}  // namespace tulva::headless
