// Recomputes a published draw and says whether its winners are the ones its
// seed and participant list give (docs/verifiable-draws.md).
//
//   tulva-verify-draw FILE                     a proof, or any reply or message holding one
//   tulva-verify-draw --service URL --id TAG   the service's published proof of the tag
#include <CLI/CLI.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "form.h"
#include "verifiable_draw.h"

namespace {

using nlohmann::json;
namespace beast = boost::beast;
namespace http = beast::http;

std::optional<std::string> readSource(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (path != "-" && !file) return std::nullopt;
  std::istream& in = path == "-" ? std::cin : file;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// GET of the published proof; only plain http, as the reference service speaks.
std::optional<std::string> fetchProof(const std::string& base, const std::string& tagId,
                                      std::string& error) {
  std::smatch parts;
  static const std::regex kBase(R"(http://([^/:]+)(?::(\d+))?/?)");
  if (!std::regex_match(base, parts, kBase)) {
    error = "the service address must look like http://HOST:PORT";
    return std::nullopt;
  }
  try {
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(resolver.resolve(parts[1].str(), parts[2].matched ? parts[2].str() : "80"));
    http::request<http::empty_body> request{
        http::verb::get, "/tulva/draw_proof?_id=" + tulva::service::percentEncode(tagId), 11};
    request.set(http::field::host, parts[1].str());
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response.body();
  } catch (const std::exception& e) {
    error = std::string("cannot reach the service: ") + e.what();
    return std::nullopt;
  }
}

// The proof inside whatever was published: the proof itself, the proof
// page's reply, a tag or a push message carrying `drawProof`.
json findProof(json value) {
  if (value.is_object() && value.contains("data")) value = value["data"];
  if (value.is_object() && value.contains("msg")) value = value["msg"];
  if (value.is_object() && value.contains("proof")) return value["proof"];
  if (value.is_object() && value.contains("drawProof")) return value["drawProof"];
  if (value.is_object() && value.contains("drawn")) return nullptr;  // the page, before the draw
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Checks a published draw against its commitment, participant list and winners"};
  std::string file;
  std::string service;
  std::string tagId;
  app.add_option("file", file, "a file with the published proof (- for standard input)");
  app.add_option("--service", service, "the service's address, e.g. http://127.0.0.1:8300");
  app.add_option("--id", tagId, "the tag whose draw to check (with --service)");
  CLI11_PARSE(app, argc, argv);

  std::optional<std::string> text;
  std::string error;
  if (!service.empty() && !tagId.empty()) {
    text = fetchProof(service, tagId, error);
  } else if (!file.empty()) {
    text = readSource(file);
    if (!text) error = "cannot read " + file;
  } else {
    error = "give a file, or --service and --id";
  }
  if (!text) {
    std::cerr << "verify-draw: " << error << "\n";
    return 2;
  }
  json published = json::parse(*text, nullptr, false);
  if (published.is_discarded()) {
    std::cerr << "verify-draw: what was published is not JSON\n";
    return 2;
  }
  // A refusal (an unknown tag) has nothing to check: say what the service said.
  if (published.is_object() && published.contains("status") && published["status"].is_number() &&
      published["status"] != 0) {
    std::cerr << "verify-draw: the service answered status " << published["status"].dump() << ": "
              << published.value("msg", std::string("(no message)")) << "\n";
    return 2;
  }
  json proof = findProof(published);
  if (proof.is_null()) {
    std::cerr << "verify-draw: nothing drawn yet: no proof was published\n";
    return 2;
  }
  auto problems = tulva::draw::verifyProof(proof);
  if (!problems.empty()) {
    std::cout << "NOT VERIFIED\n";
    for (const auto& problem : problems) std::cout << "  - " << problem << "\n";
    return 1;
  }
  std::cout << "verified: " << proof["winners"].size() << " winner(s) of "
            << proof["participants"].size() << " participant(s), drawn as published\n";
  for (const auto& winner : proof["winners"])
    std::cout << "  " << winner.get<std::string>() << "\n";
  return 0;
}
