#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Scenario.h"

namespace tlk::demo {

struct DemoOptions {
  Scenario scenario;
  std::string out = "tlkit-demo-out";
  std::optional<std::string> saveScenarioTo;
  bool printSeconds = false;  // every member's figures of every second, besides the report
};

struct ParsedOptions {
  std::optional<DemoOptions> options;  // none: help was asked for, or `error` says what is wrong
  bool help = false;
  std::string error;
};

// The command line without the program name. A scenario file (--scenario) is read first, then
// --members and --seconds, then the other options in the order given, so that they refine the file.
ParsedOptions parseOptions(const std::vector<std::string>& args);
const char* optionsHelp();

}  // namespace tlk::demo
