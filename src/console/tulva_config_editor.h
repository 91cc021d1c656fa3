#pragma once

// The seam between the editor frame (`config`) and the editor of each
// interaction type. The frame owns the header, the edit state and the
// opening rule; it asks the editor of the chosen type to build its content
// and to begin, leave or save an edit (`ConfigEditor`).
//
// `ResourceEditor` carries everything the four type editors do
// alike: loading a resource, the review banner, the start button and the
// start sequence, the deep copy taken when an edit begins and put back when
// it is left, the common save with its failure toasts, and the iOS keyboard
// handling. A type's editor derives from it and supplies its empty
// resource, its list, its checks and its form; everything else it inherits.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "console/console_context.h"
#include "foundation/callback_guard.h"
#include "foundation/interaction_type.h"
#include "ui/label.h"
#include "ui/list_view.h"
#include "ui/text_field.h"
#include "ui/view.h"

namespace tulva::console {

using Json = nlohmann::json;
using Form = nlohmann::ordered_json;

// What the frame calls on the editor of a type.
class ConfigEditor {
 public:
  virtual ~ConfigEditor() = default;
  // A new resource (no id) or an own resource, loaded by its id. Builds the
  // editor's panel into the frame's panel and returns it.
  virtual ui::View* show(const std::optional<std::string>& resourceId) = 0;
  // An official resource (its id, a text) or the running tag (its record).
  virtual ui::View* showOfficial(const Json& args) = 0;
  virtual void onEditClick() = 0;
  virtual void onSaveClick() = 0;
  virtual void onBackClick() = 0;
  // Fits the editor's panel to the frame's again (the window grew) and lays
  // its content and open dialogs out again.
  virtual void layoutPanel() = 0;
  // Removes the editor's panel and dialogs; a second call does nothing.
  virtual void onDestroy() = 0;
};

// The review flag: false (no review) when `TULVA_CONFIG_ISNEETAUDIT` is
// absent, empty or "1", true for any other value.
bool reviewFlag(const platform::Host& host);

class ResourceEditor : public ConfigEditor {
 public:
  ResourceEditor(ConsoleContext& ctx, InteractionType type);
  ~ResourceEditor() override;

  // --- the editor contract ---
  ui::View* show(const std::optional<std::string>& resourceId) override;
  ui::View* showOfficial(const Json& args) override;
  void onEditClick() override;
  void onSaveClick() override;
  void onBackClick() override;
  void layoutPanel() override;
  void onDestroy() override;
  // Places the type's open dialogs (pickers) over the whole window again.
  virtual void layoutDialogs() {}

  // A tap on the start button: publishes the resource (or hands the running
  // tag on) and switches the room to the overlay page.
  void onStartClick();

  // --- state, for the frame, hosts and tests ---
  const Json& data() const { return state_.data; }
  std::optional<int> auditStatus() const { return state_.auditStatus; }
  bool isNeedAudit() const { return state_.isNeedAudit; }
  ui::View* panel() const { return views_ ? views_->panel : nullptr; }

 protected:
  // --- what a type's editor supplies ---
  // The data of a new resource.
  virtual Json emptyResource() const = 0;
  // The list's sections and cells. Cells read `locked()` for their look.
  virtual ui::ListView::DataSource listSource() = 0;
  // Runs the type's checks in order; the first failing one's toast, or
  // none when every check passes. May fill in defaults (1 for an absent
  // display mode) on the data.
  virtual std::optional<std::string> saveCheck() = 0;
  // The type's fields of the saved form, `t` among them, after `_id` (when
  // the resource has one) and `streamer_token`.
  virtual void addFormFields(Form& form) const = 0;
  // Called after the data was replaced, before the list reloads.
  enum class DataChange { created, loaded, restored };
  virtual void dataReplaced(DataChange /*change*/) {}
  // Removes the type's own dialogs (pickers) when the editor closes.
  virtual void closeDialogs() {}

  // --- what the common part lends a type's editor ---
  ConsoleContext& ctx() const { return ctx_; }
  Json& mutableData() { return state_.data; }
  const CallbackGuard& guard() const { return guard_; }
  InteractionType type() const { return type_; }
  // The frame's edit state is locked.
  bool locked() const;
  // The frame shows a new or an own resource (not official, not running).
  bool showsOwnOrNew() const;
  ui::ListView* list() const { return views_ ? views_->list : nullptr; }
  void reloadList();

  // Keyboard on iOS: while `field` (in `row` of the list) is edited, a clear
  // view over the console root ends the editing when tapped, and `moving`
  // (the frame's panel or this editor's panel; none keeps both in place)
  // moves up so the row stays above the keyboard (a row that the list's
  // lower edge cuts scrolls into view first). Call from the field's
  // begin-editing handler; the end of editing puts everything back.
  enum class PanelToMove { none, frame, editor };
  void keepAboveKeyboard(ui::TextField& field, ui::ListView::Row row, PanelToMove moving);
  void keyboardDismissed();

 private:
  struct Views {
    ui::View* panel = nullptr;
    ui::ListView* list = nullptr;
    ui::View* banner = nullptr;
    ui::View* startButton = nullptr;
    ui::View* keyboardShield = nullptr;
  };
  struct State {
    Json data = nullptr;
    std::optional<Json> copy;
    Json continueData = nullptr;  // the running tag record, as received
    std::optional<int> auditStatus;
    bool isNeedAudit = false;
  };

  enum class Opening { own, official };
  bool buildPanel();
  void loadResource(const std::string& resourceId, Opening opening);
  void onResourceLoaded(const Json& reply, Opening opening);
  void addBanner();
  void addStartButton();
  void setDecorationsShown(bool shown);
  void layoutList();
  void endEditingIn(const ui::View& view);
  void onSaveReply(const Json& reply, const Json& error);
  void onPublishReply(const Json& reply, const Json& error);
  void handOverToOverlay(const Json& payload);
  std::optional<std::string> streamerToken() const;

  ConsoleContext& ctx_;
  InteractionType type_;
  std::optional<Views> views_;
  State state_;
  CallbackGuard guard_;
};

}  // namespace tulva::console
