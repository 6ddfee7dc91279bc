#pragma once

#include <cstdint>

namespace tlk {

// Recording (robot) members have uids whose decimal text begins with "804": the server adds them,
// nobody hears them, and they count for nothing in the call's own bookkeeping.
bool TLKIsRecordingMember(int64_t uid);

}  // namespace tlk
