/*
 * Turns JSON fields into URL-encoded or multipart request bodies and splits plain http addresses
 * into host, port and target. Both body builders take a value's text from fieldText(), but only
 * the URL form percent-encodes it. The functions share no state and can be called in any order.
 */
#include "form_encoding.h"

#include <array>
#include <random>

namespace tulva::rig {

std::string percentEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The bytes must be unsigned: a negative char would make c >> 4 a negative index. Each byte is
  // encoded separately, so a space becomes %20 and a two-byte UTF-8 character such as é becomes
  // %C3%A9.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string fieldText(const nlohmann::ordered_json& value) {
  // Null gives an empty text, so its field is still sent, as "key=".
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string encodeFields(const nlohmann::ordered_json& fields) {
  std::string out;
  if (!fields.is_object()) return out;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    // Each field adds at least '=', so `out` is empty only before the first one. {"a":1,"b":"x y"}
    // gives a=1&b=x%20y.
    if (!out.empty()) out += '&';
    out += percentEncode(it.key());
    out += '=';
    out += percentEncode(fieldText(it.value()));
  }
  return out;
}

std::optional<Url> parseUrl(const std::string& url) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) return std::nullopt;
  const std::string rest = url.substr(scheme.size());
  const auto slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  Url out;
  out.target = slash == std::string::npos ? "/" : rest.substr(slash);
  // An IPv6 host has colons of its own, so the port is looked for after the bracket: [::1]:8080
  // gives ::1 and 8080.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    out.host = authority.substr(1, close - 1);
    // For "[::1]", close is 4 and the size 5, so 6 <= 5 fails and the port is 80. A bare colon at
    // the end gives an empty port, refused below.
    out.port = close + 2 <= authority.size() ? authority.substr(close + 2) : "80";
  } else {
    const auto colon = authority.rfind(':');
    out.host = authority.substr(0, colon);
    out.port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  }
  if (out.host.empty() || out.port.empty()) return std::nullopt;
  return out;
}

Multipart multipartFile(const std::string& fileName, const std::string& contents,
                        const nlohmann::ordered_json& fields) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  Multipart out;
  // The contents are not searched for the boundary; the random number is what makes a clash
  // unlikely.
  out.boundary = "tulva-rig-" + std::to_string(random());
  std::string& body = out.body;
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      body += "--" + out.boundary + "\r\n";
      // The key is encoded because it stands inside a quoted header value; the field's value goes
      // into the body as it is.
      body += "Content-Disposition: form-data; name=\"" + percentEncode(it.key()) + "\"\r\n\r\n";
      body += fieldText(it.value()) + "\r\n";
    }
  }
  // The name comes from the browser: keep it to characters that cannot break
  // out of the quoted header value.
  std::string safeName;
  for (char c : fileName) {
    if (c != '"' && c != '\r' && c != '\n' && c != '\\') safeName += c;
  }
  if (safeName.empty()) safeName = "picture";
  body += "--" + out.boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + safeName + "\"\r\n";
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body += contents;
  // The leading line break belongs to the delimiter, not to the file's contents.
  body += "\r\n--" + out.boundary + "--\r\n";
  return out;
}

}  // namespace tulva::rig
