#pragma once

// The device a page fuzz input runs on, read from its first byte: the
// environment level, full screen or not, and portrait or landscape.

#include <cstdint>

#include "headless/headless_host.h"

namespace tulva::fuzz {

inline void setUpDevice(headless::HeadlessHost& host, std::uint8_t setup) {
  host.properties.environmentLevel = setup & 3;
  host.properties.fullScreen = (setup & 4) == 0;
  if ((setup & 8) != 0) {
    host.properties.portrait = false;
    host.properties.screen = {667, 375};
  }
}

}  // namespace tulva::fuzz
