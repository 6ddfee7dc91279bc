#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "Runtime/SimRuntime.h"
#include "Transport/Loopback/TLKLoopbackSession.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"
#include "Video/TLKVideoTransforms.h"

namespace {

// A call of members 1, 2 and 3 seen from member 1; the first input byte picks the sender (some are
// not members).
struct Call {
  tlk::SimRuntime runtime;
  tlk::TLKLogger logger{nullptr, 16};
  tlk::TLKSdwan sdwan{runtime, std::make_shared<tlk::TLKLoopbackTransport>(), {.logger = &logger}};
  std::shared_ptr<tlk::TLKLoopbackSession> session =
      std::make_shared<tlk::TLKLoopbackSession>(900, 1, std::vector<std::string>{"r1"});
  tlk::TLKVideoTransforms transforms{logger, nullptr};
  Call() {
    session->setActiveParticipants({1, 2, 3});
    transforms.setTransportSession(session);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Call call;
  if (size == 0) return 0;
  const int64_t from = data[0] % 5;  // 0 and 4 are not in the call
  call.transforms.onReceivedVideoTransformCommand(std::span(data + 1, size - 1), from);
  // Whatever was accepted is a record of a member, with a finite matrix.
  for (int64_t uid : {0, 4}) {
    if (call.transforms.transformOf(uid)) std::abort();
  }
  for (int64_t uid : {1, 2, 3}) {
    if (auto t = call.transforms.transformOf(uid); t && t->matrix) {
      for (float v : *t->matrix)
        if (!std::isfinite(v)) std::abort();
    }
  }
  call.transforms.removeAll();
  return 0;
}
