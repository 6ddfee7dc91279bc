// Data messages as the transport hands them to the data engine — any context bytes, any sender,
// whiteboard commands well-formed or not — dispatched into a registered board. The board must end
// exactly as one that was handed the same commands directly with the transport's sender: dispatch
// keeps their order, trusts no sender the payload claims, and drops nothing it can parse.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "Data/TLKDataEngine.h"
#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/WhiteboardCommandProgram.h"
#include "Data/WhiteboardSnapshot.h"
#include "FuzzInput.h"
#include "Runtime/SimRuntime.h"
#include "Transport/Loopback/TLKLoopbackSession.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tlk::SimRuntime rt;
  tlk::TLKSdwan sdwan{rt, std::make_shared<tlk::TLKLoopbackTransport>()};
  sdwan.logger().setMaxLevel(-1);
  sdwan.loginManager().login(tlk::TLKAccount{1});
  auto session = std::make_shared<tlk::TLKLoopbackSession>(4242, 1, std::vector<std::string>{});
  auto engine = tlk::TLKDataEngine::create(sdwan, std::filesystem::path());
  auto dispatched = tlk::TLKWhiteboard::create({.runtime = &rt, .logger = &sdwan.logger()}, 1);
  auto direct = tlk::TLKWhiteboard::create({.runtime = &rt, .logger = &sdwan.logger()}, 1);
  engine->registerWhiteboard(dispatched, 1);
  engine->setTransportSession(session);
  engine->Start();

  tlk::fuzz::FuzzInput in(data, size);
  // Each message is parsed, applied and compared as JSON, the bulk of an input's time.
  for (int16_t seq = 0; in.more() && seq < 24; ++seq) {
    const int64_t sender = 1 + in.byte() % 3;
    const uint8_t kind = in.byte();
    std::vector<uint8_t> context{1, 0, 0};  // a whiteboard command
    if (kind % 4 == 0) {
      auto raw = in.take(in.byte() % 5);
      context.assign(raw.begin(), raw.end());
    }
    const auto payload = tlk::fuzz::nextWhiteboardCommand(in, sdwan.logger());
    session->deliverData(payload, context, seq, sender);
    if (context.size() == 3 && context[0] == 1) {
      if (auto c = tlk::TLKWhiteboardCommand::initWithData(payload, sdwan.logger()); c && c->wbid() == 1) {
        c->setUid(sender);
        // Queued behind the engine's hand-over, so both boards see each command at the same time.
        rt.mainQueue().async([direct, c] { direct->receiveCommand(c); });
      }
    }
    if (kind % 8 == 1) rt.runUntilIdle();
  }
  rt.runUntilIdle();
  if (tlk::test::WhiteboardSnapshot(*dispatched) != tlk::test::WhiteboardSnapshot(*direct)) std::abort();
  engine->Stop();
  return 0;
}
