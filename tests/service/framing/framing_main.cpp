// Reads byte streams, one JSON object a line ({"name", "hex"}), and prints for each what the
// server's request reader makes of it read whole, and at which single cuts it makes anything else:
// {"name", "framing", "cutsThatDiffer"}. `--body-limit N`: the most body a
// request may bring (default: a form's).
#include <cstring>
#include <iostream>
#include <string>

#include "framing.h"

int main(int argc, char** argv) {
  std::uint64_t bodyLimit = 1 << 20;
  if (argc == 3 && std::strcmp(argv[1], "--body-limit") == 0) bodyLimit = std::stoull(argv[2]);
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto input = nlohmann::json::parse(line);
    const std::string hex = input.at("hex").get<std::string>();
    std::string wire;
    for (size_t at = 0; at + 1 < hex.size(); at += 2) {
      wire += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    }
    const auto whole = tulva::test::frame(wire, {}, bodyLimit);
    nlohmann::json differ = nlohmann::json::array();
    for (size_t cut = 1; cut < wire.size(); ++cut) {
      if (!(tulva::test::frame(wire, {cut}, bodyLimit) == whole)) differ.push_back(cut);
    }
    std::cout << nlohmann::json{{"name", input.at("name")},
                                {"framing", whole.toJson()},
                                {"cutsThatDiffer", differ}}
                     .dump()
              << "\n";
  }
}
