#pragma once

// The editor frame, page object `config`: the page that shows one resource
// or the running interaction. The resource list opens it for an own, an
// official or a new resource (`show`, `showOfficial`); the console page
// opens it for the running tag (`showOfficial` with the tag record).
//
// The frame owns the header (title by type, the right button whose text and
// action follow the opening rule, the back button), the edit state and its
// review flag. The content is the editor of the type under
// `TULVA_CONFIG_RESOURCE_TYPE` (console/tulva_config_editor.h), which the
// frame asks to build, to begin, leave and save an edit, and to close.
//
// Contents, in the order the behaviour happens:
//   open         show, showOfficial (both build through onCreate)
//   interact     the right and back buttons (private), setTextRight
//   close        onDestroy
//   state        configType, configEditType, isNeedAudit, panel

#include <optional>
#include <string>

#include "console/console_context.h"
#include "console/tulva_head.h"
#include "foundation/callback_guard.h"
#include "platform/host.h"
#include "ui/view.h"

namespace tulva::console {

class ConfigEditor;

class Config {
 public:
  // Where the shown content comes from.
  enum class ConfigType { runningTag = 1, officialResource = 2, newResource = 3, ownResource = 4 };
  enum class ConfigEditType { editable = 0, locked = 1 };

  explicit Config(ConsoleContext& ctx);
  ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // --- open ---
  // An own resource (`resourceId`, with the list row's review state), or a
  // new one when there is no id. Returns the frame's panel.
  ui::View* show(const std::optional<std::string>& resourceId, std::optional<int> auditStatus);
  // An official resource (`args` is its id, a text) or the running tag
  // (`args` is its record). Returns the frame's panel.
  ui::View* showOfficial(const platform::Json& args);
  // Builds the panel and the header, applies the opening rule and adds the
  // panel to the console's root view.
  ui::View* onCreate(std::optional<int> auditStatus);

  // --- interact ---
  // Sets the right button's text; editors call it after a save.
  void setTextRight(const std::optional<std::string>& text);

  // --- layout ---
  // Puts the panel in the console layout's place for the current screen
  // and lays out again its header and the editor inside it.
  void layoutPanel();

  // --- close ---
  void onDestroy();

  // --- state, for the editors, hosts and tests ---
  // These keep their values after the frame closes, until the next opening.
  ConfigType configType() const { return configType_; }
  ConfigEditType configEditType() const { return configEditType_; }
  void setConfigEditType(ConfigEditType editType) { configEditType_ = editType; }
  bool isNeedAudit() const { return isNeedAudit_; }
  // The frame's panel while it is open, else null (the console's window
  // growth resizes it).
  ui::View* panel() const { return views_ ? views_->panel : nullptr; }
  // Where an editor's panel goes inside the frame's panel: under the header.
  ui::Rect editorFrame() const;

 private:
  struct Views {
    ui::View* panel = nullptr;
    HeadObj headObj;
  };
  struct State {
    std::string typeText;  // the type under TULVA_CONFIG_RESOURCE_TYPE at onCreate
    std::optional<int> auditStatus;
  };

  void applyOpeningRule();
  void onRightClick();
  void onBackClick();
  // Leaves the edit: the right text back to "重新编辑" / "编辑", then the
  // editor puts its copy back.
  void leaveEdit();
  bool underReview() const;
  // The editor of the frame's type (the text read when the frame was built).
  ConfigEditor* editorOfType() const;
  std::string editingText() const;
  std::string lockedText() const;

  ConsoleContext& ctx_;
  // Kept across closings, as documented: the next opening sets them again.
  ConfigType configType_ = ConfigType::runningTag;
  ConfigEditType configEditType_ = ConfigEditType::editable;
  bool isNeedAudit_ = false;
  std::optional<Views> views_;
  State state_;
  CallbackGuard guard_;
};

}  // namespace tulva::console
