#pragma once

#include "Server/TLKCallSessionRecord.h"

namespace tlk::sim {

// A call session as the simulated server keeps it: the signalling server's record, which the relay
// reads for membership.
using SimCallSession = TLKCallSessionRecord;

}  // namespace tlk::sim
