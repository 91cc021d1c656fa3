/*
 * Looks pages up in one constant table: openPage goes through findPageKind to a row and calls the
 * factory stored there, so an unknown name constructs nothing.
 */
#include "pages/pages.h"

#include <array>

#include "console/tulva_main.h"
#include "overlay/tulva_active_draw.h"
#include "overlay/tulva_active_main.h"

namespace tulva {

namespace {

template <class P>
std::unique_ptr<Page> make(platform::Host& host) {
  return std::make_unique<P>(host);
}

constexpr std::array<std::string_view, 4> kOverlayEntries{"show", "updateActive", "onDestroy",
                                                          "updateLayout"};
constexpr std::array<std::string_view, 3> kConsoleEntries{"show", "onDestroy", "updateLayout"};
constexpr std::array<std::string_view, 4> kLotteryEntries{"show", "updateActive", "onDestroy",
                                                          "updateLayout"};

// The rows view the entry arrays above without copying them, so those arrays must live as long as
// this table. Pointers from findPageKind and the span from pageKinds point straight into it.
const std::array<PageKind, 3> kPages{{
    {"overlay", "tulva_active_main", kOverlayEntries, &make<overlay::OverlayPage>},
    {"console", "tulva_main", kConsoleEntries, &make<console::ConsolePage>},
    {"lottery", "tulva_active_draw", kLotteryEntries, &make<overlay::LotteryPage>},
}};

}  // namespace

std::span<const PageKind> pageKinds() {
  return kPages;
}

const PageKind* findPageKind(std::string_view name) {
  for (const PageKind& kind : kPages) {
    // The match is exact, case included: "console" and "tulva_main" both give the second row,
    // "Console" gives none.
    if (kind.name == name || kind.fileName == name) return &kind;
  }
  return nullptr;
}

std::unique_ptr<Page> openPage(const std::string& name, platform::Host& host) {
  const PageKind* kind = findPageKind(name);
  return kind != nullptr ? kind->open(host) : nullptr;
}

}  // namespace tulva
