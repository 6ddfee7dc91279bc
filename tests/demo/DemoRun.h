#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tlk::demo::test {

// One run of the demo program as a user starts it.
struct DemoRun {
  int status = -1;  // exit status
  std::string out, err;
  std::filesystem::path dir;  // its --out directory
};

// Runs the program with `args`, writing into a fresh directory unless `args` name one.
DemoRun runDemo(const std::vector<std::string>& args);
// The same, once per test program for each `name`: runs are shared by the tests that read them.
const DemoRun& sharedRun(const std::string& name, const std::vector<std::string>& args);
std::filesystem::path freshDirectory(const std::string& name);
std::string readFile(const std::filesystem::path& path);

}  // namespace tlk::demo::test
