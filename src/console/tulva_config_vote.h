#pragma once

// The vote editor, page object `config_vote`: the editor frame's content for
// interaction type 1. It shows a vote resource as a list of settings (the
// skin, the title and price per vote, how results display, two to four
// options each with a name and a picture), lets the streamer change them
// while the frame is editable, checks them on save and posts them.
//
// The frame owns the header and the edit state; the common editor part
// (console/tulva_config_editor.h) owns loading, the review banner, the
// start button, the edit copy and the save reply. This module adds the
// vote's cells, its option rows, the display-mode picker, its checks and
// its form.
//
// Option records: `options` holds one record per option row, by position.
// A row that was never touched has none (a null entry when a later row has
// one); naming a row or giving it a picture creates its record.

#include <optional>
#include <string>
#include <vector>

#include "console/tulva_config_editor.h"

namespace tulva::console {

class ConfigVote : public ResourceEditor {
 public:
  explicit ConfigVote(ConsoleContext& ctx);
  ~ConfigVote() override;

  void onDestroy() override;

  // Opens the display-mode picker; nothing when one is open.
  void showSelect();
  // An open picker goes to the bottom of the grown window.
  void layoutDialogs() override;

  // --- state, for the console's window growth, hosts and tests ---
  int rowVoteCount() const { return state_.rowVoteCount; }
  ui::View* dialogRootView() const { return views_ ? views_->dialogRootView : nullptr; }

  static constexpr int kMinOptions = 2;
  static constexpr int kMaxOptions = 4;

 protected:
  Json emptyResource() const override;
  ui::ListView::DataSource listSource() override;
  std::optional<std::string> saveCheck() override;
  void addFormFields(Form& form) const override;
  void dataReplaced(DataChange change) override;
  void closeDialogs() override;

 private:
  struct Views {
    ui::View* dialogRootView = nullptr;
  };
  struct State {
    int rowVoteCount = kMinOptions;
  };

  // Cells, by section.
  void buildStyleCell(ui::View& cell);
  void buildTitleCell(ui::View& cell, ui::ListView::Row row);
  void buildPriceCell(ui::View& cell, ui::ListView::Row row);
  void buildDisplayCell(ui::View& cell);
  void buildOptionCell(ui::View& cell, ui::ListView::Row row);
  void buildAddCell(ui::View& cell);
  ui::View& rowContent(ui::View& cell, double height);
  void addLock(ui::View& content);

  // Option rows.
  bool addRowShown() const;
  void onAddClick();
  void onDeleteClick(int index);
  void onOptionNamed(int index, const std::string& name);
  void onPictureClick(int index);
  // The record of option row `index` (from 0), or null when it has none.
  const Json* optionRecord(int index) const;
  // The record of row `index`, created when the row has none.
  Json& ensureOptionRecord(int index);
  std::vector<Json> optionRecords() const;

  void onDisplayChosen(int optionDisplay);
  void closeSelect();
  PanelToMove panelForOption(int index) const;
  PanelToMove panelForTitleAndPrice() const;

  std::optional<Views> views_;  // while the picker is open
  State state_;
};

}  // namespace tulva::console
