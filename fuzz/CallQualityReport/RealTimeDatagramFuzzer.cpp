#include <cstdint>
#include <memory>
#include <span>

#include "CallQualityReport/Models/TLKQRealTimeReport.h"
#include "CallQualityReport/TLKCallQualityReport.h"
#include "FuzzInput.h"
#include "Runtime/SimRuntime.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKLoginManager.h"
#include "Transport/TLKQualityCollector.h"
#include "Transport/TLKSdwan.h"

namespace {

// The service, its collector's socket and the call's report outlive many inputs; each input gets a
// real-time report of its own.
struct Shared {
  Shared() {
    service.logger().setMaxLevel(-1);
    service.loginManager().login(tlk::TLKAccount{7, "86", false});
    backend->qualityCollector()->setRealtimeServers({{"127.0.0.1", 9}});  // discard: nobody answers
  }
  tlk::SimRuntime rt;
  std::shared_ptr<tlk::TLKLoopbackTransport> backend = std::make_shared<tlk::TLKLoopbackTransport>();
  tlk::TLKSdwan service{rt, backend, tlk::TLKSdwan::Config{"app-1", "1.2.3"}};
  std::shared_ptr<tlk::Queue> queue = rt.makeSerialQueue("com.px.callQualityReport");
  std::shared_ptr<tlk::TLKCallQualityReport> report = tlk::TLKCallQualityReport::make(service, queue);
};

}  // namespace

// Whatever a server answers arrives while the connection message is in flight; the report must
// parse it safely and never lose or duplicate a waiting message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& shared = tlk::fuzz::reusedState<Shared>();
  auto realTime = tlk::TLKQRealTimeReport::make(shared.service, shared.queue);
  realTime->setReport(shared.report);
  realTime->sendCondition();
  shared.rt.advance(200);
  const int64_t inFlight = realTime->sendingId();
  if (inFlight == 0) __builtin_trap();

  realTime->receiveData(std::span<const uint8_t>(data, size));
  shared.rt.advance(10);
  // An answer either acknowledges the one message or changes nothing.
  const size_t waiting = realTime->reportList().size();
  if (waiting > 1 || (waiting == 0) != (realTime->sendingId() == 0)) __builtin_trap();
  realTime.reset();
  shared.rt.advance(0);
  return 0;
}
