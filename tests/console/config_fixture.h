#pragma once

// The editor frame and its vote editor on a streamer's phone: a headless
// host in one of the three console layouts, the console's page objects over
// a root view, and the streamer's cache as the console page leaves it
// (token, review flag, chosen type). Tests open the frame the way the
// resource list and the type list do, answer the service, and tap what a
// person sees.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/console_pages.h"
#include "console/tulva_main.h"
#include "foundation/tulva_string.h"
#include "headless/headless_host.h"
#include "headless/scene_query.h"
#include "ui/build.h"

namespace tulva::console::config_testing {

using headless::HeadlessHost;
using headless::SceneQuery;
using headless::Selector;
using Json = nlohmann::json;
using platform::Os;

inline const char* kResourceList = "streamer/hy_resource/get_list";
inline const char* kGetResource = "streamer/hy_resource/get_specific";
inline const char* kSaveResource = "streamer/hy_resource/post_specific";
inline const char* kPublish = "streamer/hy_tag/post_specific";
inline const char* kSignature = "streamer/get_image_signature";
inline const char* kUpload = "streamer/upload_image";

enum class Layout { portraitFullScreen, portraitHalfScreen, landscape };

inline const char* layoutName(Layout layout) {
  switch (layout) {
    case Layout::portraitFullScreen:
      return "portrait full screen";
    case Layout::portraitHalfScreen:
      return "portrait half screen";
    case Layout::landscape:
      return "landscape";
  }
  return "?";
}

// A complete vote resource as the service returns it.
inline Json voteResource(std::optional<int> auditStatus = std::nullopt) {
  Json resource = {{"_id", "r1"},
                   {"t", 1},
                   {"title", "今晚吃什么"},
                   {"participatePrice", 10},
                   {"payCurrency", "1"},
                   {"style", "1"},
                   {"optionDisplay", 1},
                   {"voteMultiple", 1},
                   {"remark", 1},
                   {"options",
                    {{{"title", "火锅"}, {"pic", "http://cdn/a.png"}, {"_key", 7}},
                     {{"title", "烧烤"}, {"pic", "http://cdn/b.png"}}}}};
  if (auditStatus) resource["auditStatus"] = *auditStatus;
  return resource;
}

// A running vote tag as the console's running-tag request returns it.
inline Json runningTag() {
  Json ads = voteResource(2);
  return {{"_id", "tag9"}, {"t", 1}, {"ads", ads}, {"options", {{{"count", 3}}, {{"count", 1}}}}};
}

class ConfigTest : public ::testing::Test {
 public:
  // Opens the console in `layout` on `os` with the service's configuration
  // (token "tok", the review flag `needAudit`, the vote type) and the vote
  // resource list, the way a streamer reaches the editor frame.
  void start(Layout layout = Layout::portraitHalfScreen, Os os = Os::ios,
             std::optional<std::string> needAudit = "1") {
    console.reset();
    host = std::make_unique<HeadlessHost>();
    host->properties.os = os;
    host->properties.fullScreen = layout == Layout::portraitFullScreen;
    host->properties.portrait = layout != Layout::landscape;
    if (layout == Layout::landscape) host->properties.screen = {667, 375};
    console = std::make_unique<ConsolePage>(*host);
    query = std::make_unique<SceneQuery>(console->context().scene);
    ASSERT_TRUE(console->callEntry("show", Json::array()));
    Json config = {{"streamerToken", "tok"},
                   {"resourceType", {{{"mark", 1}, {"comment", "投票"}}}}};
    if (needAudit) config["isNeedAudit"] = *needAudit;
    ASSERT_TRUE(host->replyOk("streamer/hy_config", config));
    host->replyOk("streamer/hy_tag/get_list_online", Json::array());
    ASSERT_TRUE(query->tap(Selector::text("投票")));
    ASSERT_TRUE(host->replyOk(kResourceList, {voteResource(2)}));
    host->takeEvents();
  }

  // The console as `start` opens it, with another interaction type (its
  // mark and name) chosen from the type list and `listed` as its resources.
  void startType(int mark, const std::string& name, const Json& listed, Layout layout,
                 Os os = Os::ios) {
    console.reset();
    host = std::make_unique<HeadlessHost>();
    host->properties.os = os;
    host->properties.fullScreen = layout == Layout::portraitFullScreen;
    host->properties.portrait = layout != Layout::landscape;
    if (layout == Layout::landscape) host->properties.screen = {667, 375};
    console = std::make_unique<ConsolePage>(*host);
    query = std::make_unique<SceneQuery>(console->context().scene);
    ASSERT_TRUE(console->callEntry("show", Json::array()));
    ASSERT_TRUE(host->replyOk("streamer/hy_config",
                              {{"streamerToken", "tok"},
                               {"isNeedAudit", "1"},
                               {"resourceType", {{{"mark", mark}, {"comment", name}}}}}));
    host->replyOk("streamer/hy_tag/get_list_online", Json::array());
    ASSERT_TRUE(query->tap(Selector::text(name)));
    ASSERT_TRUE(host->replyOk(kResourceList, Json::array({listed})));
    host->takeEvents();
  }

  ConsolePages& pages() { return console->pages(); }
  // How often the resource list asked for its rows since the console opened.
  int resourceListLoads() const { return static_cast<int>(sentTo(kResourceList).size()); }
  bool consoleOpen() { return pages().interaction.panel() != nullptr; }

  // The resource list opens an own resource, and the service answers.
  void openOwn(const Json& resource) {
    const std::optional<int> status = resource.contains("auditStatus")
                                          ? std::optional<int>(resource["auditStatus"].get<int>())
                                          : std::nullopt;
    frame().show(std::string("r1"), status);
    ASSERT_TRUE(host->replyOk(kGetResource, resource));
  }
  void openNew() { frame().show(std::nullopt, std::nullopt); }

  Config& frame() { return pages().config; }
  ConfigVote& vote() { return pages().config_vote; }
  bool frameOpen() { return frame().panel() != nullptr; }

  // What the header's right button reads ("" when it has no text).
  std::string rightText() const {
    const ui::View* right = query->find(Selector::tag("head_right", -1));
    return right == nullptr ? "" : static_cast<const ui::Label*>(right)->text();
  }
  void tapRight() { ASSERT_TRUE(query->tap(Selector::tag("head_right", -1))); }
  void tapBack() { ASSERT_TRUE(query->tap(Selector::tag("head_back", -1))); }
  bool startButtonShown() const { return query->visible(Selector::tag("config_start")); }
  bool locksShown() { return inEditor(Selector::image("TULVA_ICON_LOCK")) > 0; }
  // How many visible views match inside the editor frame (the pages beneath
  // show the same icons).
  int inEditor(const Selector& selector) {
    int count = 0;
    for (const ui::View* v : query->findAll(selector)) {
      for (const ui::View* up = v; up != nullptr; up = up->parent()) {
        if (up == frame().panel()) {
          ++count;
          break;
        }
      }
    }
    return count;
  }
  std::string bannerText() const {
    const ui::View* banner = query->find(Selector::tag("config_banner"));
    if (banner == nullptr) return "<none>";
    return static_cast<const ui::Label*>(banner->children().front().get())->text();
  }
  ui::TextField* field(const std::string& tag) const {
    return dynamic_cast<ui::TextField*>(query->find(Selector::tag(tag)));
  }
  bool fieldEditable(const std::string& tag) const {
    const ui::TextField* f = field(tag);
    return f != nullptr && f->enabled();
  }
  void type(const std::string& tag, const std::string& text) {
    ASSERT_TRUE(query->type(Selector::tag(tag), text)) << tag;
  }

  // The requests sent to `suffix`, oldest first.
  std::vector<platform::HttpRequest> sentTo(const std::string& suffix) const {
    std::vector<platform::HttpRequest> found;
    for (const auto& request : host->sent()) {
      if (request.url.ends_with(suffix)) found.push_back(request);
    }
    return found;
  }
  std::vector<std::string> toasts() const { return host->toasts(); }

  // Fills a new vote so that it passes every check.
  void fillValidNewVote() {
    type("config_vote_title", "周末去哪");
    type("config_vote_price", "5");
    // The option rows lie below the half-screen panel's fold.
    query->scrollListsToEnd();
    type("config_vote_option_1", "爬山");
    type("config_vote_option_2", "看海");
    uploadPicture("config_vote_pic_1", "/tmp/a.png", "http://cdn/up1.png");
    uploadPicture("config_vote_pic_2", "/tmp/b.png", "http://cdn/up2.png");
  }

  // A picture tap, the picker answered with `path`, and the service's
  // signature and upload replies.
  void uploadPicture(const std::string& boxTag, const std::string& path, const std::string& url) {
    ASSERT_TRUE(query->tap(Selector::tag(boxTag))) << boxTag;
    ASSERT_TRUE(host->pick(path)) << boxTag << " " << query->screenText();
    ASSERT_TRUE(host->replyOk(kSignature, Json::object()));
    ASSERT_TRUE(host->replyOk(kUpload, {{"url", url}}));
  }

  std::unique_ptr<HeadlessHost> host;
  std::unique_ptr<ConsolePage> console;
  std::unique_ptr<SceneQuery> query;
};

}  // namespace tulva::console::config_testing
