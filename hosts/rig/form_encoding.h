#pragma once

// How a phone puts a page's request on the wire, the way the service decodes
// it: forms and queries as percent-encoded key=value pairs, where a
// non-scalar value travels as its JSON text.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/text_codecs.h"

namespace tulva::rig {

std::string percentEncode(const std::string& text);
// A form or query value as text: strings as they are, other scalars as JSON,
// objects and arrays as their JSON text, null as empty.
std::string fieldText(const nlohmann::ordered_json& value);
// "a=1&b=%E4%BD%A0": the fields in the order the page added them.
std::string encodeFields(const nlohmann::ordered_json& fields);

// An address the rig can reach: plain HTTP to an IP literal.
struct Url {
  std::string host;
  std::string port;
  std::string target;  // path with any query, starting with '/'
};
std::optional<Url> parseUrl(const std::string& url);

// A multipart/form-data body with one file part named "file".
struct Multipart {
  std::string boundary;
  std::string body;
};
Multipart multipartFile(const std::string& fileName, const std::string& contents,
                        const nlohmann::ordered_json& fields);

using platform::base64Decode;
using platform::base64Encode;

}  // namespace tulva::rig
