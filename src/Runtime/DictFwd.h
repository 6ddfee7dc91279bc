#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tlk {
// Dictionaries of the system (user info, signal dictionaries, options): insertion order is kept.
using Dict = nlohmann::ordered_json;
}  // namespace tlk
