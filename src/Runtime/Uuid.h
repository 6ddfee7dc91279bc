#pragma once

#include <string>

namespace tlk {

class RandomSource;

// A random (version 4) UUID in upper-case text, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F". Drawn from
// the given source so that simulated runs are reproducible.
std::string uuidString(RandomSource& random);

}  // namespace tlk
