#include "overlay/tulva_track.h"

#include "foundation/tulva_record.h"

namespace tulva::overlay {

std::string beaconAddress(const platform::Host& host) {
  const bool test = host.os() == platform::Os::ios && host.environmentLevel() > 1;
  return test ? host.settings().beaconTest() : host.settings().beaconProduction();
}

void tulvaTrack(platform::Host& host, const nlohmann::json& cat, const nlohmann::json& cid,
                const nlohmann::json& ptid) {
  const platform::ScreenSize screen = host.screenSize();
  // The beacon service expects every key on every call, the unused ones empty.
  platform::HttpRequest request{
      .method = platform::HttpRequest::Method::get,
      .url = beaconAddress(host),
      .query = {{"ssid", ""},
                {"proj", host.platformId().value_or("")},
                {"ch", ""},
                {"vid", host.roomId().value_or("")},
                {"cat", rec::scalarText(cat)},
                {"tid", ""},
                {"cid", rec::scalarText(cid)},
                {"ptid", rec::scalarText(ptid)},
                {"pcid", ""},
                // As the device reports it: width first, not normalised to
                // the orientation.
                {"rs", rec::scalarText(screen.width) + "x" + rec::scalarText(screen.height)}}};
  host.send(std::move(request), nullptr);
}

}  // namespace tulva::overlay
