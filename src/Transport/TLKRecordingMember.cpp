/*
 * Tests the uid's decimal text for the "804" prefix, so 8041 counts while 1804 and -8041 do not.
 */
#include "Transport/TLKRecordingMember.h"

#include <string>

namespace tlk {

bool TLKIsRecordingMember(int64_t uid) {
  return std::to_string(uid).starts_with("804");
}

}  // namespace tlk
