#pragma once

#include <optional>
#include <string>

#include "Runtime/DictFwd.h"
#include "Scenario.h"

namespace tlk::demo {

// Scenarios as JSON files, for repeatable experiments.
Dict scenarioToJson(const Scenario& scenario);
// Fields left out keep the defaults; a field of the wrong type, a value out of range or an unknown key
// is an error.
std::optional<Scenario> scenarioFromJson(const Dict& json, std::string& error);
std::optional<Scenario> loadScenario(const std::string& path, std::string& error);
bool saveScenario(const Scenario& scenario, const std::string& path, std::string& error);

}  // namespace tlk::demo
