#pragma once

// The riddle editor, page object `config_riddle`: the editor frame's content
// for interaction type 3. It shows a riddle resource as four sections (title
// and answer, a prompt line, the tip, the price of one guess), lets the
// streamer change them while the frame is editable, checks them on save and
// posts them.
//
// The common editor part (console/tulva_config_editor.h) owns loading, the
// review banner, the start button, the edit copy and the save reply; this
// module adds the riddle's cells, its checks and its form.

#include <optional>
#include <string>

#include "console/tulva_config_editor.h"

namespace tulva::console {

class ConfigRiddle : public ResourceEditor {
 public:
  explicit ConfigRiddle(ConsoleContext& ctx);

  // Longest inputs, in characters.
  static constexpr int kTitleLength = 15;
  static constexpr int kAnswerLength = 10;
  static constexpr int kTipLength = 8;
  static constexpr int kPriceLength = 6;

 protected:
  Json emptyResource() const override;
  ui::ListView::DataSource listSource() override;
  std::optional<std::string> saveCheck() override;
  void addFormFields(Form& form) const override;

 private:
  // One input row of the list: its label, field and the data member the
  // field's text goes into when its editing ends.
  struct InputRow {
    const char* label;
    const char* hint;
    const char* key;
    const char* tag;
    int maxLength;
    bool numbers;
  };
  void buildInputCell(ui::View& cell, ui::ListView::Row row, const InputRow& input);
  void buildPromptCell(ui::View& cell);
  PanelToMove panelFor(const InputRow& input) const;
};

}  // namespace tulva::console
