#pragma once

// The like editor, page object `config_like`: the editor frame's content for
// interaction type 4 (a like drive). It shows a like resource as its title
// and the picture watchers tap, lets the streamer change them while the
// frame is editable, checks them on save and posts them. A like drive is
// always free for watchers.
//
// The common editor part (console/tulva_config_editor.h) owns loading, the
// review banner, the start button, the edit copy and the save reply; this
// module adds the like's cells, the picture upload with its loading look,
// its checks and its form.

#include <optional>
#include <string>

#include "console/tulva_config_editor.h"

namespace tulva::console {

class ConfigLike : public ResourceEditor {
 public:
  explicit ConfigLike(ConsoleContext& ctx);

  void onDestroy() override;

  // A picture was picked and its upload has not succeeded: the picture box
  // shows the loading placeholder.
  bool pictureLoading() const { return state_.uploadsPending > 0 || state_.failedLookShown; }

  static constexpr int kTitleLength = 15;

 protected:
  Json emptyResource() const override;
  ui::ListView::DataSource listSource() override;
  std::optional<std::string> saveCheck() override;
  void addFormFields(Form& form) const override;
  void dataReplaced(DataChange change) override;

 private:
  struct State {
    // Uploads picked and not yet ended.
    int uploadsPending = 0;
    // An upload failed since the list was last built: the box keeps the
    // loading look it had until the list is built again.
    bool failedLookShown = false;
  };

  void buildTitleCell(ui::View& cell, ui::ListView::Row row);
  void buildPictureCell(ui::View& cell);
  void addLock(ui::View& content);
  void onPictureClick();

  State state_;
};

}  // namespace tulva::console
