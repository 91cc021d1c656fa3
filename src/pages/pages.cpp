#include "pages/pages.h"

namespace tulva {

std::unique_ptr<Page> openPage(const std::string& name, platform::Host& host) {
  // Each page registers here as it lands.
  (void)name;
  (void)host;
  return nullptr;
}

}  // namespace tulva
