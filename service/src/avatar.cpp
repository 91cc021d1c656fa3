/*
 * Turns a name into a small face by hashing it and letting different parts of the hash choose
 * colours and features, so nothing has to be stored. The address function is separate: it builds
 * only the link, and the name in that link is either the uid itself or a digest of it.
 */
#include "avatar.h"

#include <array>
#include <cstdint>

#include "sha256.h"

namespace tulva::service {

namespace {

std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (char c : text) {
    // Without the cast, a non-ASCII byte in a signed char would sign-extend and flip the upper
    // bits, giving other faces on other platforms.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

bool pathSafe(std::string_view name) {
  // Empty and overlong names go to the digest too, not just those with odd characters.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Soft background and skin tones that read well in a 30-px circle.
constexpr std::array<const char*, 8> kBackgrounds = {"#ffd6a5", "#caffbf", "#9bf6ff", "#bdb2ff",
                                                     "#ffc6ff", "#fdffb6", "#a0c4ff", "#ffadad"};
constexpr std::array<const char*, 4> kSkins = {"#f6d2b8", "#e8b896", "#c98e6b", "#8d5a3b"};
constexpr std::array<const char*, 6> kHair = {"#2b2118", "#5a3a22", "#a0522d",
                                              "#d4a017", "#3b3b6d", "#7a1f3d"};

}  // namespace

std::string generatedAvatarSvg(std::string_view name) {
  // Only numbers and fixed colours derived from the hash reach the markup, so the name needs no
  // escaping. Reordering or resizing a palette changes existing faces.
  const std::uint32_t h = fnv1a(name);
  const char* background = kBackgrounds[h % kBackgrounds.size()];
  const char* skin = kSkins[(h >> 3) % kSkins.size()];
  const char* hair = kHair[(h >> 5) % kHair.size()];
  const int eyeGap = 9 + static_cast<int>((h >> 8) % 4);  // 9..12
  const int smile = 3 + static_cast<int>((h >> 10) % 5);  // 3..7
  const bool longHair = ((h >> 13) & 1u) != 0;
  const bool glasses = ((h >> 14) % 5) == 0;

  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\" width=\"64\" "
      "height=\"64\">";
  svg += "<rect width=\"64\" height=\"64\" fill=\"" + std::string(background) + "\"/>";
  // SVG paints in order, so long hair must come before the head to lie behind it.
  if (longHair) {
    svg += "<rect x=\"14\" y=\"22\" width=\"36\" height=\"30\" rx=\"10\" fill=\"" +
           std::string(hair) + "\"/>";
  }
  svg += "<ellipse cx=\"32\" cy=\"62\" rx=\"22\" ry=\"14\" fill=\"" + std::string(hair) + "\"/>";
  svg += "<circle cx=\"32\" cy=\"30\" r=\"16\" fill=\"" + std::string(skin) + "\"/>";
  svg += "<path d=\"M16 28 Q18 12 32 12 Q46 12 48 28 Q40 20 32 20 Q24 20 16 28Z\" fill=\"" +
         std::string(hair) + "\"/>";
  // Integer halving makes gaps 10 and 11 look alike: both put the eyes at 25 and 39.
  const int left = 32 - eyeGap / 2 - 2;
  const int right = 32 + eyeGap / 2 + 2;
  svg += "<circle cx=\"" + std::to_string(left) + "\" cy=\"30\" r=\"2\" fill=\"#222\"/>";
  svg += "<circle cx=\"" + std::to_string(right) + "\" cy=\"30\" r=\"2\" fill=\"#222\"/>";
  if (glasses) {
    svg += "<g fill=\"none\" stroke=\"#333\" stroke-width=\"1.2\"><circle cx=\"" +
           std::to_string(left) + "\" cy=\"30\" r=\"4.5\"/><circle cx=\"" + std::to_string(right) +
           "\" cy=\"30\" r=\"4.5\"/></g>";
  }
  svg += "<path d=\"M26 37 Q32 " + std::to_string(37 + smile) +
         " 38 37\" stroke=\"#7a3b2e\" stroke-width=\"1.8\" fill=\"none\" "
         "stroke-linecap=\"round\"/>";
  svg += "</svg>";
  return svg;
}

std::string generatedAvatarAddress(const std::string& publicBase, const std::string& uid) {
  // The replacement has 25 characters, "u" and 24 hex digits, so it passes pathSafe itself.
  const std::string name = pathSafe(uid) ? uid : "u" + sha256Hex(uid).substr(0, 24);
  return publicBase + "/cdn/avatars/" + name + ".svg";
}

}  // namespace tulva::service
