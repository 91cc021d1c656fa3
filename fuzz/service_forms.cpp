// Fuzz target: how the service reads what a client sends before any endpoint
// sees it: the query of a request target, form bodies, percent-decoding,
// whole numbers, UTF-8 checks and cuts, and multipart uploads. The first
// byte picks the road; the rest is the text.
//
// Raw text must never crash the readers, and what they return stays inside
// what was sent (a part's content is a piece of the body, a cut text is a
// start of it). Text our own clients encode must come back exactly:
// percentDecode(percentEncode(x)) == x, a form of encoded pairs parses back
// to its first value for each key, and a multipart body built from parts
// returns each named part's content unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "form.h"
#include "fuzz/fuzz_input.h"

namespace tulva::fuzz {
namespace {

using service::Form;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "INVARIANT BROKEN: %s\n", what.c_str());
  std::abort();
}

// The request target as the server splits it: the path, then the query.
void rawTarget(std::string_view target) {
  const auto queryStart = target.find('?');
  if (queryStart == std::string_view::npos) return;
  if (auto query = Form::parse(target.substr(queryStart + 1))) (void)query->isText();
}

void rawForm(std::string_view text) {
  auto form = Form::parse(text);
  if (!form) return;
  // A text without '&' or '=' is one key with an empty value.
  if (text.find_first_of("&=") == std::string_view::npos && !text.empty()) {
    auto key = service::percentDecode(text);
    if (!key || form->get(*key) != std::string()) fail("a lone key did not parse to itself");
  }
}

void integers(std::string_view text) {
  auto value = service::parseInteger(text);
  if (!value) return;
  if (service::parseInteger(std::to_string(*value)) != value) {
    fail("a parsed number does not read back");
  }
}

void cuts(ByteReader& in) {
  const std::size_t maxBytes = in.pick(64);
  const std::string text = in.rawText(256);
  const std::string cut = service::textPrefix(text, maxBytes);
  if (cut.size() > maxBytes) {
    fail("a cut text is longer than its limit");
  }
  if (text.compare(0, cut.size(), cut) != 0) fail("a cut text is not a start of the text");
  if (service::isUtf8(text) && !service::isUtf8(cut)) fail("cutting broke a character");
}

void encodedRoundTrip(ByteReader& in) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::size_t n = in.pick(6);
  for (std::size_t i = 0; i < n; ++i) {
    std::string key = in.flag() ? in.key() : in.rawText(24);
    std::string value = in.rawText(64);
    pairs.emplace_back(std::move(key), std::move(value));
  }
  std::string body;
  for (const auto& [key, value] : pairs) {
    if (service::percentDecode(service::percentEncode(value)) != value) {
      fail("percent-encoding does not round-trip");
    }
    if (!body.empty()) body += '&';
    body += service::percentEncode(key) + "=" + service::percentEncode(value);
  }
  auto form = Form::parse(body);
  if (!form) fail("an encoded form does not parse: " + body);
  for (const auto& [key, value] : pairs) {
    // The first value sent for a key is the one kept.
    for (const auto& [firstKey, firstValue] : pairs) {
      if (firstKey != key) continue;
      if (form->get(key) != firstValue) fail("a form field did not come back: " + key);
      break;
    }
  }
}

void rawMultipart(ByteReader& in) {
  const std::string contentType = in.rawText(80);
  const std::string name = in.flag() ? "file" : in.rawText(16);
  const std::string body = in.rawText(2000);
  auto part = service::multipartPart(body, contentType, name);
  if (part && body.find(*part) == std::string::npos) fail("a part is not a piece of the body");
}

void builtMultipart(ByteReader& in) {
  static const char* const kBoundaries[] = {"xYz", "----WebKitFormBoundary7MA4YWxkTrZu0gW", "b",
                                            "a-b_c.d"};
  const std::string boundary = kBoundaries[in.pick(4)];
  const bool quoted = in.flag();
  const std::string contentType =
      "multipart/form-data; boundary=" + (quoted ? "\"" + boundary + "\"" : boundary);
  static const char* const kNames[] = {"file", "uid", "type", "title"};
  std::vector<std::pair<std::string, std::string>> parts;
  std::string body = in.flag() ? "preamble\r\n" : "";
  const std::size_t n = 1 + in.pick(4);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string partName = kNames[in.pick(4)];
    std::string content = in.rawText(200);
    // A content holding its own delimiter ends early: that is the format.
    if (content.find("\r\n--" + boundary) != std::string::npos) content.clear();
    parts.emplace_back(partName, content);
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + partName + "\"";
    if (partName == "file") body += "; filename=\"a.png\"\r\nContent-Type: image/png";
    body += "\r\n\r\n" + content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  for (const auto& [name, content] : parts) {
    for (const auto& [firstName, firstContent] : parts) {
      if (firstName != name) continue;
      if (service::multipartPart(body, contentType, name) != firstContent) {
        fail("the part '" + name + "' did not come back whole");
      }
      break;
    }
  }
  if (service::multipartPart(body, contentType, "absent")) fail("an absent part was found");
}

void runOnce(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  const std::size_t road = in.pick(7);
  const std::string_view rest(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0),
                              size > 0 ? size - 1 : 0);
  switch (road) {
    case 0:
      rawTarget(rest);
      break;
    case 1:
      rawForm(rest);
      break;
    case 2:
      integers(rest);
      break;
    case 3:
      cuts(in);
      break;
    case 4:
      encodedRoundTrip(in);
      break;
    case 5:
      rawMultipart(in);
      break;
    default:
      builtMultipart(in);
      break;
  }
}

}  // namespace
}  // namespace tulva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tulva::fuzz::runOnce(data, size);
  return 0;
}
