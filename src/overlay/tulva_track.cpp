#include "overlay/tulva_track.h"

#include "foundation/tulva_record.h"

namespace tulva::overlay {

namespace {
std::string textOf(const nlohmann::json& value) {
  // scalarText gives "" for null, a string as it is, a whole number without
  // a fraction.
  return rec::scalarText(value);
}
}  // namespace

std::string beaconAddress(const platform::Host& host) {
  const bool test = host.os() == platform::Os::ios && host.environmentLevel() > 1;
  return test ? host.settings().beaconTest() : host.settings().beaconProduction();
}

void tulvaTrack(platform::Host& host, const nlohmann::json& cat, const nlohmann::json& cid,
                const nlohmann::json& ptid) {
  const platform::ScreenSize screen = host.screenSize();
  platform::HttpRequest request;
  request.method = platform::HttpRequest::Method::get;
  request.url = beaconAddress(host);
  // The beacon service expects every key on every call, the unused ones empty.
  auto& q = request.query;
  q["ssid"] = "";
  q["proj"] = host.platformId().value_or("");
  q["ch"] = "";
  q["vid"] = host.roomId().value_or("");
  q["cat"] = textOf(cat);
  q["tid"] = "";
  q["cid"] = textOf(cid);
  q["ptid"] = textOf(ptid);
  q["pcid"] = "";
  // As the device reports it: width first, not normalised to the orientation.
  q["rs"] = textOf(screen.width) + "x" + textOf(screen.height);
  host.send(std::move(request), nullptr);
}

}  // namespace tulva::overlay
