#pragma once

// The standalone lottery page `tulva_active_draw` and its page object
// `active_draw`: one lottery shown over the video, with the watcher's
// eligibility, the countdown of an automatic draw and the winners.
//
// Everything the page shows comes from one lottery description, handed over
// by the host or fetched from the lottery host of the environment level.
// Taking part is a local step: the page checks the description and waits for
// the draw; it never sends a participation request.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/callback_guard.h"
#include "foundation/page.h"
#include "foundation/page_context.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/list_view.h"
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

  // --- layout ---
  // Keeps only the portrait and full-screen flags among the screen metrics,
  // then re-frames the page root, the minimised button and the card layer.
  void updateLayout(bool fullScreen, bool portrait, double width, double height);

  // --- close ---
  // The page has no global onDestroy: its host removes it, and the page's
  // destructor comes here. Cancels the countdown, kills every late callback
  // and removes the views; a second call does nothing.
  void onDestroy();

 private:
  enum class Method { byHand = 1, countdown = 2 };
  enum class Place { left, right };

  void fetchDescription();
  void clearLottery();

  // The minimised button and its countdown.
  void createMinimisedButton();
  void placeMinimisedButton(Place place);
  void tick();
  void writeCountdownLabels();

  // The two cards.
  ui::View* createDrawingCard(ui::View& container);
  ui::View* createActionButton(ui::View& card);
  ui::View* createWinnerCard(ui::View& container);
  void placeContainer();
  ui::Rect scaled(ui::Rect designUnits) const;
  void hideDrawView();
  void showWinners();

  // The watcher's side of the action button.
  void onWatcherTap();
  void disableActionButton();
  void writeBottomLine(const std::string& text);

  PageContext& ctx_;
  const std::string drawUrl_;  // the lottery host of the page's level + "tulva/draw"

  // The page's state.
  Json description_;
  bool hasBeenAwarded_ = false;
  std::int64_t countdown_ = 0;  // whole seconds
  Method method_ = Method::byHand;
  bool loading_ = false;
  std::uint64_t fetchSerial_ = 0;  // a reply answers only the fetch with its serial
  bool isAnchor_ = false;
  bool actionDone_ = false;  // the watcher's button was used up (refused or waiting)
  platform::TimerId timer_ = 0;
  double pageWidth_ = 0;
  double pageHeight_ = 0;

  // Views, owned by the scene; forgotten in onDestroy.
  ui::View* root_ = nullptr;
  ui::View* minimised_ = nullptr;
  ui::Label* minimisedLabel_ = nullptr;
  ui::View* drawView_ = nullptr;
  ui::View* container_ = nullptr;
  ui::View* drawCard_ = nullptr;
  ui::View* winnerCard_ = nullptr;
  ui::Image* actionImage_ = nullptr;
  ui::Label* cardCountdownLabel_ = nullptr;
  ui::Image* animation_ = nullptr;
  ui::Label* bottomLine_ = nullptr;

  CallbackGuard guard_;  // last: dies first
};

// The loaded page: its context (metrics, endpoints, scene) and its one page
// object. Global entry functions: "show" and "updateLayout".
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
