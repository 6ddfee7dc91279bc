#pragma once

#include <cstdint>
#include <vector>

#include "FuzzInput.h"

namespace tlk {
class TLKLogger;
}

namespace tlk::fuzz {

// Wall time of the commands made below; their versions fall in the 16 ms after it.
inline constexpr int64_t kT0 = 1767225600000;

// One whiteboard command read from the input, in wire form as a peer would send it: every command
// kind with element names, versions and sizes from small ranges so that commands meet each other's
// elements (unknown elements, future versions, reused ids, large point lists, deep groups), or raw
// bytes, malformed or not.
std::vector<uint8_t> nextWhiteboardCommand(FuzzInput& r, TLKLogger& logger);

}  // namespace tlk::fuzz
