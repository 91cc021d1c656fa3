#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tulva::service {

// Decoded fields of an application/x-www-form-urlencoded body or a query string.
// A key sent twice keeps its first value: a later duplicate must not be able to
// override what an earlier check already looked at.
class Form {
 public:
  // Returns nothing when the text is not valid percent-encoding.
  static std::optional<Form> parse(std::string_view text);

  bool has(std::string_view key) const { return find(key) != nullptr; }
  // The value, or nothing when the key is absent.
  std::optional<std::string> get(std::string_view key) const;
  // The value when present and not empty.
  std::optional<std::string> nonEmpty(std::string_view key) const;
  // A whole number written in decimal (optional sign), nothing otherwise.
  std::optional<long long> integer(std::string_view key) const;

  // Every key and value is UTF-8 text: what the stores and JSON replies hold.
  bool isText() const;

  void merge(const Form& other);                 // adds the fields this form lacks
  void set(std::string key, std::string value);  // unless the key is there already

 private:
  using Field = std::pair<std::string, std::string>;
  const std::string* find(std::string_view key) const;

  // Sorted by key, one field a key: a request's few fields in one block,
  // looked up by the literal names of the fields without making a string of each.
  std::vector<Field> fields_;
};

std::optional<std::string> percentDecode(std::string_view text);
// Every byte but the unreserved ones as %XX: what our own clients send.
std::string percentEncode(std::string_view text);
std::optional<long long> parseInteger(std::string_view text);
// Well-formed UTF-8: no stray, overlong or truncated sequences, no surrogates.
bool isUtf8(std::string_view text);
// The longest start of UTF-8 `text` within `maxBytes` that ends on a character
// boundary, so shortening text never makes it invalid.
std::string textPrefix(std::string_view text, size_t maxBytes);

// The content of the part named `name` of a multipart/form-data body, or nothing.
std::optional<std::string> multipartPart(std::string_view body, std::string_view contentType,
                                         std::string_view name);

}  // namespace tulva::service
