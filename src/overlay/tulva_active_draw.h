#pragma once

// The standalone lottery page `tulva_active_draw` and its page object
// `active_draw`: one lottery shown over the video, with the watcher's
// eligibility, the countdown of an automatic draw and the winners.
//
// Everything the page shows comes from one lottery description, handed over
// by the host or fetched from the lottery host of the environment level.
// A watcher who passes the page's check is entered with the service, which
// checks again and may refuse; the streamer's draw button asks the service to
// draw. The draw reaches the page as the room's push message, which the host
// hands to `updateActive`; a countdown that ends without it asks again.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "foundation/callback_guard.h"
#include "foundation/page.h"
#include "foundation/page_context.h"
#include "overlay/lottery_draw_card.h"
#include "overlay/lottery_minimised_button.h"
#include "overlay/lottery_winner_card.h"
#include "overlay/page_timer.h"
#include "ui/view.h"

namespace tulva::overlay {

using Json = nlohmann::json;

class ActiveDraw {
 public:
  explicit ActiveDraw(PageContext& page);
  ~ActiveDraw();
  ActiveDraw(const ActiveDraw&) = delete;
  ActiveDraw& operator=(const ActiveDraw&) = delete;

  // --- open ---
  // Opens with a description (an object, or JSON text of one); with none
  // (null, or anything that is not a description) fetches it first. A later
  // description replaces the lottery on screen.
  void show(const Json& data);

  // --- the card layer ---
  // Builds the card layer if needed, hides the minimised button and shows
  // the layer.
  ui::View* showDrawView();
  // Builds the card layer once, on the page root, and returns it; later
  // calls return the same layer. Null before a description arrived.
  ui::View* onCreateDrawView();

  // --- update ---
  // A push message of the room (an object, or JSON text of one). Only this
  // lottery's draw and counts are taken; everything else is ignored.
  void updateActive(const Json& message);

  // --- layout ---
  // Keeps only the portrait and full-screen flags among the screen metrics,
  // then re-frames the page root, the minimised button and the card layer.
  void updateLayout(bool fullScreen, bool portrait, double width, double height);

  // --- close ---
  // The global onDestroy, and the page's destructor, come here. Cancels the
  // countdown, kills every late callback and removes the views; a second
  // call does nothing.
  void onDestroy();

 private:
  enum class Method { byHand = 1, countdown = 2 };

  struct Views {
    ui::View* root = nullptr;  // the page, touches pass through to the video
    // The lottery on screen; not built before a description arrives.
    LotteryMinimisedButton minimised{};
    // The card layer, built when first shown.
    ui::View* drawView = nullptr;
    ui::View* container = nullptr;  // both cards, one over the other
    LotteryDrawCard drawCard{};
    LotteryWinnerCard winnerCard{};
  };

  // What one description sets; a later description starts afresh.
  struct State {
    Json description;
    bool hasBeenAwarded = false;
    std::int64_t countdown = 0;  // whole seconds
    Method method = Method::byHand;
    bool loading = false;
    bool isAnchor = false;
    bool actionDone = false;   // the watcher's button was used up (refused or waiting)
    bool resultKnown = false;  // the winners on the card are the draw's
    bool asking = false;       // an entry or a draw request is under way
    int resultAsks = 0;        // the fetches since the countdown ended
  };

  void fetchDescription();
  // After the countdown: the description again, until it carries the draw.
  void fetchResult();
  // The draw's winners (persons of the service or of a description) on the
  // winner card, which shows.
  void takeResult(const Json& winners);
  // Drops the lottery on screen, its countdown and any fetch under way.
  void clearLottery();

  // The minimised button and its countdown.
  void createMinimisedButton();
  void placeMinimisedButton(LotteryMinimisedButton::Place place);
  void tick();
  void showTimeLeft();

  // The card layer: the two cards, one over the other.
  void buildWinnerCard();
  void placeContainer();
  void hideDrawView();
  void showWinners();

  // The action button: the watcher's entry and the streamer's draw.
  void onWatcherTap();
  void showWaiting();
  void askForDraw();
  // Sends `form` to `url`; a success goes to `done`, a refusal's reason to
  // the bottom line.
  void ask(std::string url, nlohmann::ordered_json form, std::function<void(const Json&)> done);

  PageContext& ctx_;
  const std::string drawUrl_;  // the lottery host of the page's level + "tulva/draw"
  // The page's size as the host last laid it out.
  double pageWidth_ = 0;
  double pageHeight_ = 0;
  // A fetch's reply counts only while no later fetch or description came.
  std::uint64_t fetchSerial_ = 0;

  std::optional<Views> views_;
  State state_;
  PageTimer countdownTimer_;
  PageTimer resultTimer_;  // the next ask for the result
  CallbackGuard guard_;    // last: dies first
};

// The loaded page: its context (metrics, endpoints, scene) and its one page
// object. Global entry functions: "show", "updateActive", "onDestroy" and
// "updateLayout".
class LotteryPage : public Page {
 public:
  explicit LotteryPage(platform::Host& host);
  ~LotteryPage() override;

  PageContext& context() override { return context_; }
  bool callEntry(const std::string& name, const Json& args) override;

 private:
  PageContext context_;

 public:
  // Declared after the context it draws into, so it goes first.
  ActiveDraw active_draw;
};

}  // namespace tulva::overlay
