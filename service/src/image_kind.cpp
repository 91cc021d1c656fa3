/*
 * Matches leading bytes against fixed signatures; input shorter than a signature simply fails to
 * match it.
 */
#include "image_kind.h"

namespace tulva::service {

std::optional<ImageKind> imageKindOf(std::string_view bytes) {
  if (bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n") return ImageKind{".png", "image/png"};
  if (bytes.substr(0, 3) == "\xFF\xD8\xFF") return ImageKind{".jpg", "image/jpeg"};
  if (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a") {
    return ImageKind{".gif", "image/gif"};
  }
  // The size check comes first because substr(8, 4) throws when fewer than 8 bytes are given;
  // bytes 4 to 7 hold a varying length.
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") {
    return ImageKind{".webp", "image/webp"};
  }
  return std::nullopt;
}

}  // namespace tulva::service
