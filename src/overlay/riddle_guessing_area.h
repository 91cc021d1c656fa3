#pragma once

// Where the watcher guesses, on the riddle card: the riddle's title and
// tip, the answer field in its round frame, the "我猜" button, the price of
// a guess, and "回答错误" rising and fading under the field after a wrong
// guess. A value held in the widget's struct of views.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/callback_guard.h"
#include "foundation/page_context.h"
#include "ui/label.h"
#include "ui/text_field.h"
#include "ui/view.h"

namespace tulva::overlay {

class RiddleGuessingArea {
 public:
  // `onHelp` (the rules) and `onGuess` are the widget's, already guarded.
  void build(PageContext& ctx, ui::View& card, std::function<void()> onHelp,
             std::function<void()> onGuess);
  // The title, tip and price of the riddle's content (its `ads`).
  void fill(const nlohmann::json& content);

  void setHidden(bool hidden) { area_->setHidden(hidden); }
  ui::TextField& answerField() const { return *answer_; }
  // Off while a guess is checked and while its reply is awaited.
  void setGuessEnabled(bool enabled) { button_->setEnabled(enabled); }
  // Does not start again while it plays.
  void playWrongAnswer(PageContext& ctx, const CallbackGuard& guard);

 private:
  ui::View* area_ = nullptr;
  ui::Label* title_ = nullptr;
  ui::Label* tip_ = nullptr;
  ui::TextField* answer_ = nullptr;
  ui::Label* wrongAnswer_ = nullptr;
  ui::View* button_ = nullptr;
  ui::Label* price_ = nullptr;
  bool wrongAnswerPlaying_ = false;
};

}  // namespace tulva::overlay
