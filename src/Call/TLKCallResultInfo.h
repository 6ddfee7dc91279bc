#pragma once

#include <cstdint>

namespace tlk {

// How a call ended.
struct TLKCallResultInfo {
  int64_t session_id = 0;
  int64_t code = 0;  // end reason code
  int64_t uid = 0;   // the member the reason names
};

}  // namespace tlk
