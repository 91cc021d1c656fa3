#include "console/console_modules.h"

#include <functional>

#include "console/console_pages.h"
#include "foundation/page.h"
#include "foundation/tulva_record.h"

namespace tulva::console {

namespace {

using Json = nlohmann::json;

struct ModuleEntry {
  std::string_view module;
  std::string_view entry;
  std::function<void(ConsolePages&, const Json& args)> call;
};

// An id argument as page engines hand it over: a text, or a number as its
// text; anything else is no id.
std::optional<std::string> idArg(const Json& args, std::size_t index) {
  const Json& v = entryArg(args, index);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return rec::scalarText(v);
  return std::nullopt;
}

std::optional<int> wholeArg(const Json& args, std::size_t index) {
  const Json& v = entryArg(args, index);
  if (!v.is_number()) return std::nullopt;
  const double n = v.get<double>();
  if (n != static_cast<double>(static_cast<int>(n))) return std::nullopt;
  return static_cast<int>(n);
}

// The four entries every type editor takes from the frame.
template <auto editor>
std::vector<ModuleEntry> editorEntries(std::string_view module) {
  return {
      {module, "onEditClick",
       [](ConsolePages& p, const Json&) {
         (p.*editor).onEditClick();
       }},
      {module, "onSaveClick",
       [](ConsolePages& p, const Json&) {
         (p.*editor).onSaveClick();
       }},
      {module, "onBackClick",
       [](ConsolePages& p, const Json&) {
         (p.*editor).onBackClick();
       }},
      {module, "onDestroy",
       [](ConsolePages& p, const Json&) {
         (p.*editor).onDestroy();
       }},
  };
}

const std::vector<ModuleEntry>& entries() {
  static const std::vector<ModuleEntry> table = [] {
    std::vector<ModuleEntry> t = {
        {"interaction", "show",
         [](ConsolePages& p, const Json& a) {
           p.interaction.show(entryArg(a, 0));
         }},
        {"interaction", "updateLayout",
         [](ConsolePages& p, const Json& a) {
           const Json& width = entryArg(a, 2);
           const Json& height = entryArg(a, 3);
           // A layout without a size cannot be applied; the old one stays.
           if (!width.is_number() || !height.is_number()) return;
           p.interaction.updateLayout(entryFlag(a, 0), entryFlag(a, 1), width.get<double>(),
                                      height.get<double>());
         }},
        {"interaction", "onDestroy",
         [](ConsolePages& p, const Json&) {
           p.interaction.onDestroy();
         }},
        {"exist", "show",
         [](ConsolePages& p, const Json&) {
           p.exist.show();
         }},
        {"exist", "updateExist",
         [](ConsolePages& p, const Json&) {
           p.exist.updateExist();
         }},
        {"exist", "onDestroy",
         [](ConsolePages& p, const Json&) {
           p.exist.onDestroy();
         }},
        {"guide", "show",
         [](ConsolePages& p, const Json&) {
           p.guide.show();
         }},
        {"guide", "onDestroy",
         [](ConsolePages& p, const Json&) {
           p.guide.onDestroy();
         }},
        {"config", "show",
         [](ConsolePages& p, const Json& a) {
           p.config.show(idArg(a, 0), wholeArg(a, 1));
         }},
        {"config", "showOfficial",
         [](ConsolePages& p, const Json& a) {
           p.config.showOfficial(entryArg(a, 0));
         }},
        {"config", "onDestroy",
         [](ConsolePages& p, const Json&) {
           p.config.onDestroy();
         }},
        {"config_vote", "showSelect",
         [](ConsolePages& p, const Json&) {
           p.config_vote.showSelect();
         }},
        {"config_draw", "showSelect",
         [](ConsolePages& p, const Json&) {
           p.config_draw.showSelect();
         }},
        {"history", "show",
         [](ConsolePages& p, const Json& a) {
           p.history.show(entryArg(a, 0));
         }},
        {"history", "hideExpandView",
         [](ConsolePages& p, const Json&) {
           p.history.hideExpandView();
         }},
        {"history", "onDestroy",
         [](ConsolePages& p, const Json&) {
           p.history.onDestroy();
         }},
        {"history_vote", "show",
         [](ConsolePages& p, const Json& a) {
           p.history_vote.show(entryArg(a, 0));
         }},
        {"history_vote", "onDestroy",
         [](ConsolePages& p, const Json&) {
           p.history_vote.onDestroy();
         }},
        {"history_draw", "show",
         [](ConsolePages& p, const Json& a) {
           p.history_draw.show(entryArg(a, 0));
         }},
        {"history_draw", "onDestroy",
         [](ConsolePages& p, const Json&) {
           p.history_draw.onDestroy();
         }},
        {"history_like", "show",
         [](ConsolePages& p, const Json& a) {
           p.history_like.show(entryArg(a, 0));
         }},
        {"history_like", "onDestroy",
         [](ConsolePages& p, const Json&) {
           p.history_like.onDestroy();
         }},
        {"history_riddle", "show",
         [](ConsolePages& p, const Json& a) {
           p.history_riddle.show(entryArg(a, 0));
         }},
        {"history_riddle", "onDestroy",
         [](ConsolePages& p, const Json&) {
           p.history_riddle.onDestroy();
         }},
        {"history_user_list", "show",
         [](ConsolePages& p, const Json&) {
           p.history_user_list.show();
         }},
        {"history_user_list", "onDestroy",
         [](ConsolePages& p, const Json&) {
           p.history_user_list.onDestroy();
         }},
    };
    for (auto&& group : {editorEntries<&ConsolePages::config_vote>("config_vote"),
                         editorEntries<&ConsolePages::config_riddle>("config_riddle"),
                         editorEntries<&ConsolePages::config_draw>("config_draw"),
                         editorEntries<&ConsolePages::config_like>("config_like")}) {
      t.insert(t.end(), group.begin(), group.end());
    }
    return t;
  }();
  return table;
}

}  // namespace

bool callModuleEntry(ConsolePages& pages, std::string_view module, std::string_view entry,
                     const nlohmann::json& args) {
  for (const ModuleEntry& e : entries()) {
    if (e.module == module && e.entry == entry) {
      e.call(pages, args);
      return true;
    }
  }
  return false;
}

std::vector<std::string> moduleEntryNames() {
  std::vector<std::string> names;
  for (const ModuleEntry& e : entries()) {
    names.push_back(std::string(e.module) + ":" + std::string(e.entry));
  }
  return names;
}

}  // namespace tulva::console
