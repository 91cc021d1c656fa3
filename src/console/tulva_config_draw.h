#pragma once

// The lottery editor, page object `config_draw`: the editor frame's content
// for interaction type 2. It shows a lottery resource as a form of five
// sections (machine style, title, number of people and price, the condition
// of taking part, a prompt, the way of drawing) whose choices are made in
// two-choice bottom sheets, checks it on save and posts it.
//
// The common editor part (console/tulva_config_editor.h) owns loading, the
// review banner, the start button and start sequence, the edit copy and the
// save reply; this module adds the lottery's cells, sheets, checks and form.
//
// The condition is stored as `participateCondition` {mark, level}: "平台等级"
// is mark 1 (the platform level), "用户等级" mark 2 (the watcher's level in
// the streamer's room, the fan-medal level); "3级以上" is level 3 and "不限"
// level 0. A new lottery starts at "用户等级" and "3级以上", as the form
// shows it.

#include <optional>
#include <string>
#include <utility>

#include "console/tulva_config_editor.h"

namespace tulva::console {

class ConfigDraw : public ResourceEditor {
 public:
  explicit ConfigDraw(ConsoleContext& ctx);
  ~ConfigDraw() override;

  // Opens the sheet for the two choices in `selectData`; nothing while one
  // is open.
  void showSelect();
  // An open sheet goes to the bottom of the grown window.
  void layoutDialogs() override;
  ui::View* dialogRootView() const { return views_ ? views_->dialogRootView : nullptr; }

 protected:
  Json emptyResource() const override;
  ui::ListView::DataSource listSource() override;
  std::optional<std::string> saveCheck() override;
  void addFormFields(Form& form) const override;
  void closeDialogs() override;

 private:
  struct Views {
    ui::View* dialogRootView = nullptr;
  };
  enum class TextRow { title, count, price };

  void buildStyleCell(ui::View& cell);
  void buildTextCell(ui::View& cell, ui::ListView::Row row);
  void buildConditionCell(ui::View& cell);
  void buildPromptCell(ui::View& cell);
  void buildWayCell(ui::View& cell);
  ui::View& rowContent(ui::View& cell, double height);
  void addTrailingIcon(ui::View& content, double top, double height);
  void openSheet(std::string first, std::string second);
  void onChosen(const std::string& choice);

  std::optional<Views> views_;
  std::pair<std::string, std::string> selectData_;
};

}  // namespace tulva::console
