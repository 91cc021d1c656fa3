#pragma once

// User-facing texts shared by more than one page or widget. A text that only
// one page shows stays with that page.

namespace tulva::texts {

// A request that got no usable answer.
inline constexpr const char* TULVA_NETWORK_FAILED_TEXT = "网络请求失败";

}  // namespace tulva::texts
