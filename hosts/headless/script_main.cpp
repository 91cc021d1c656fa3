// tulva-script FILE: runs a scenario on the headless host and prints its
// transcript. FILE "-" reads standard input.

#include <fstream>
#include <iostream>

#include "headless/script_runner.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tulva-script FILE   (FILE - reads standard input)\n";
    return 64;
  }
  tulva::headless::ScriptRunner runner(std::cout);
  const std::string path = argv[1];
  if (path == "-") return runner.run(std::cin);
  std::ifstream in(path);
  if (!in) {
    std::cerr << "tulva-script: cannot read " << path << "\n";
    return 66;
  }
  return runner.run(in);
}
