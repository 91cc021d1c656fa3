#pragma once

// The lottery editor, page object `config_draw`: the editor frame's content
// for interaction type 2. It shows a lottery resource as a form of five
// sections (machine style, title, number of people and price, the condition
// of taking part, a prompt, the way of drawing) whose choices are made in
// two-choice bottom sheets.
//
// The editor loads a resource and sends nothing else: the frame gives it no
// save, edit or back for this type, and its start button only confirms.
// `drawForm()` is the seam for a save: the resource's fields as the form
// shows them.

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "console/tulva_config_editor.h"

namespace tulva::console {

class ConfigDraw : public ConfigEditor {
 public:
  explicit ConfigDraw(ConsoleContext& ctx);
  ~ConfigDraw() override;

  // --- the editor contract ---
  ui::View* show(const std::optional<std::string>& resourceId) override;
  // The frame passes no official lottery on; there is nothing to show.
  ui::View* showOfficial(const Json& args) override;
  void onEditClick() override {}
  void onSaveClick() override {}
  void onBackClick() override {}
  void onDestroy() override;

  // Builds the panel, the form and, in locked mode, the start button.
  void onCreate(const std::optional<std::string>& resourceId);
  // Opens the sheet for the two choices in `selectData`; nothing while one
  // is open.
  void showSelect();
  // Locked mode becomes editable: the start button goes and the form
  // reloads with its fields open.
  void updateAgainEdit();

  // The resource's fields as the form shows them: what is typed in the text
  // rows and the choices written into the record.
  Form drawForm() const;

  // --- state, for the frame, hosts and tests ---
  bool isAgainEdit() const { return state_.isAgainEdit; }
  // The loaded resource record, null without one.
  const Json& record() const;
  ui::View* panel() const { return views_ ? views_->panel : nullptr; }
  ui::View* dialogRootView() const { return views_ ? views_->dialogRootView : nullptr; }

 private:
  struct Views {
    ui::View* panel = nullptr;
    ui::ListView* configView = nullptr;
    ui::View* bottomButton = nullptr;
    ui::View* dialogRootView = nullptr;
  };
  struct State {
    Json configDrawData = nullptr;
    int sectionCount = 0;
    bool isAgainEdit = false;
    std::pair<std::string, std::string> selectData;
    std::optional<std::string> styleName;
    std::optional<std::string> drawWayName;
    std::optional<std::string> userLevelName;
    std::optional<std::string> userLeveNumberlName;
    // What the title, number and price rows show, as last built or typed.
    std::array<std::string, 3> shownTexts;
  };

  ui::ListView::DataSource formSource();
  void buildStyleCell(ui::View& cell);
  void buildTextCell(ui::View& cell, int row);
  void buildConditionCell(ui::View& cell);
  void buildPromptCell(ui::View& cell);
  void buildWayCell(ui::View& cell);
  ui::View& rowContent(ui::View& cell, double height);
  void addTrailingIcon(ui::View& content, double top, double height);
  void openSheet(std::string first, std::string second);
  void onChosen(const std::string& choice);
  void closeSelect();
  void onLoaded(const Json& reply);
  void layoutForm();
  Json* mutableRecord();

  ConsoleContext& ctx_;
  std::optional<Views> views_;
  State state_;
  CallbackGuard guard_;
};

}  // namespace tulva::console
