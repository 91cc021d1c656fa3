/*
 * Turns URL-encoded request text into a Form, a list of fields sorted by key with each key once,
 * and pulls single parts out of multipart bodies. Form::parse splits, decodes, sorts and removes
 * repeats; find then does a binary search, and get, nonEmpty and integer build on it. set and
 * merge keep the order those lookups depend on. Parsing doesn't check the encoding: isText does
 * that as a separate step. Malformed input comes back as an empty optional, not an exception.
 */
#include "form.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tulva::service {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The value of `key=` inside a header such as `form-data; name="file"`.
std::optional<std::string> headerParameter(std::string_view header, std::string_view key) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = trimmed(header.substr(pos, end - pos));
    // The match starts at the item's front and the `=` must follow at once, so looking for `name`
    // passes over `filename="a"`. The size test keeps the index in range.
    if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=') {
      std::string_view value = item.substr(key.size() + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace

bool isUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      min = 0x80;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      min = 0x800;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      min = 0x10000;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, surrogates and codes past the last one: C0 AF decodes to 0x2F, below
    // the 0x80 a two-byte form must reach, and ED A0 80 to 0xD800.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Cuts at a character boundary, so valid UTF-8 stays valid. text[end] is the first byte dropped;
// while it is a continuation byte the cut moves back. With maxBytes 2, the bytes 61 C3 A9 stop at
// A9, step back to C3 and give just 61.
std::string textPrefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

bool Form::isText() const {
  for (const auto& [key, value] : fields_) {
    if (!isUtf8(key) || !isUtf8(value)) return false;
  }
  return true;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must be there: `%4` is refused, while `%41` gives 4 * 16 + 1 = 65, an `A`.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<long long> parseInteger(std::string_view text) {
  // std::from_chars takes a minus sign but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A whole number that went through a floating-point value arrives as "10.0".
  if (auto dot = text.find('.'); dot != std::string_view::npos && dot + 1 < text.size() &&
                                 text.find_first_not_of('0', dot + 1) == std::string_view::npos) {
    text = text.substr(0, dot);
  }
  long long value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: `10.5` keeps its fraction and stops at the dot, `10.`
  // likewise, and a value too large for long long sets ec.
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<Form> Form::parse(std::string_view text) {
  Form form;
  size_t pos = 0;
  // pos may equal the size after a trailing `&`; the last pair is then empty and skipped. Empty
  // text gives an empty form.
  while (pos <= text.size() && !text.empty()) {
    size_t end = text.find('&', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(pos, end - pos);
    if (!pair.empty()) {
      // Splitting comes before decoding, so `%26` and `%3D` stay data. Only the first `=` counts:
      // `a=b=c` gives a the value `b=c`, and a key without one gets an empty value.
      size_t eq = pair.find('=');
      auto key = percentDecode(pair.substr(0, eq));
      auto value =
          percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      if (!key || !value) return std::nullopt;
      form.fields_.emplace_back(std::move(*key), std::move(*value));
    }
    if (end == text.size()) break;
    pos = end + 1;
  }
  // Sorted stably, so that of a key sent twice the first value comes first and stays.
  auto byKey = [](const Field& a, const Field& b) {
    return a.first < b.first;
  };
  std::stable_sort(form.fields_.begin(), form.fields_.end(), byKey);
  form.fields_.erase(std::unique(form.fields_.begin(), form.fields_.end(),
                                 [](const Field& a, const Field& b) { return a.first == b.first; }),
                     form.fields_.end());
  return form;
}

// The pointer leads into fields_, so a later set or merge can leave it dangling.
const std::string* Form::find(std::string_view key) const {
  auto it =
      std::lower_bound(fields_.begin(), fields_.end(), key,
                       [](const Field& field, std::string_view k) { return field.first < k; });
  return it != fields_.end() && it->first == key ? &it->second : nullptr;
}

// Adds a field only when the key is absent; an existing value, even an empty one, stays. Inserting
// at the lower bound keeps the order.
void Form::set(std::string key, std::string value) {
  auto it =
      std::lower_bound(fields_.begin(), fields_.end(), key,
                       [](const Field& field, const std::string& k) { return field.first < k; });
  if (it != fields_.end() && it->first == key) return;
  fields_.emplace(it, std::move(key), std::move(value));
}

std::optional<std::string> Form::get(std::string_view key) const {
  const std::string* value = find(key);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<std::string> Form::nonEmpty(std::string_view key) const {
  const std::string* value = find(key);
  if (!value || value->empty()) return std::nullopt;
  return *value;
}

std::optional<long long> Form::integer(std::string_view key) const {
  const std::string* value = find(key);
  if (!value) return std::nullopt;
  return parseInteger(*value);
}

void Form::merge(const Form& other) {
  if (other.fields_.empty()) return;
  // Both are sorted: one pass, this form's value winning a key both have.
  std::vector<Field> merged;
  merged.reserve(fields_.size() + other.fields_.size());
  auto mine = fields_.begin();
  auto theirs = other.fields_.begin();
  while (mine != fields_.end() || theirs != other.fields_.end()) {
    // On equal keys `<=` picks this form's field and the other's is skipped. With a=1, c=3 here
    // and a=9, b=2 there, the result is a=1, b=2, c=3.
    if (theirs == other.fields_.end() || (mine != fields_.end() && mine->first <= theirs->first)) {
      if (theirs != other.fields_.end() && mine->first == theirs->first) ++theirs;
      merged.push_back(std::move(*mine++));
    } else {
      merged.push_back(*theirs++);
    }
  }
  fields_ = std::move(merged);
}

// Returns the content of the first part with this name; an empty part gives an empty string, not
// an empty optional.
std::optional<std::string> multipartPart(std::string_view body, std::string_view contentType,
                                         std::string_view name) {
  auto boundaryValue = headerParameter(contentType, "boundary");
  if (!boundaryValue || boundaryValue->empty()) return std::nullopt;
  const std::string delimiter = "--" + *boundaryValue;
  size_t pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    size_t headerStart = pos + delimiter.size();
    if (body.substr(headerStart, 2) == "--") return std::nullopt;  // closing delimiter
    if (body.substr(headerStart, 2) != "\r\n") return std::nullopt;
    headerStart += 2;
    size_t headerEnd = body.find("\r\n\r\n", headerStart);
    if (headerEnd == std::string_view::npos) return std::nullopt;
    size_t contentStart = headerEnd + 4;
    // The line break before a delimiter belongs to the delimiter, so it is left out of the
    // content. Without a following delimiter the body is cut short and refused.
    size_t next = body.find("\r\n" + delimiter, contentStart);
    if (next == std::string_view::npos) return std::nullopt;

    std::string_view headers = body.substr(headerStart, headerEnd - headerStart);
    size_t lineStart = 0;
    while (lineStart < headers.size()) {
      size_t lineEnd = headers.find("\r\n", lineStart);
      if (lineEnd == std::string_view::npos) lineEnd = headers.size();
      std::string_view line = headers.substr(lineStart, lineEnd - lineStart);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string field(trimmed(line.substr(0, colon)));
        for (auto& ch : field) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (field == "content-disposition") {
          auto partName = headerParameter(trimmed(line.substr(colon + 1)), "name");
          if (partName && *partName == name) {
            return std::string(body.substr(contentStart, next - contentStart));
          }
        }
      }
      lineStart = lineEnd + 2;
    }
    // Steps over the line break so that pos is at the `--`, as the top of the loop expects.
    pos = next + 2;
  }
  return std::nullopt;
}

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // As unsigned char, a byte above 0x7F is valid for isalnum and its shift stays within 0 to 15. A
  // space becomes `%20`, not `+`; percentDecode reads both.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

}  // namespace tulva::service
