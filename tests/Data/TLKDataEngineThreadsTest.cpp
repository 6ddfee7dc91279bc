// The engine on the real runtime: the transport delivers on its own thread, the application sends
// from another, and boards take their commands on the main queue. CI runs this under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "Data/TLKDataEngine.h"
#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Runtime/RealRuntime.h"
#include "Transport/Loopback/TLKLoopbackSession.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"

namespace tlk::test {
namespace {

TEST(TLKDataEngineThreads, DeliveriesAndSendsOnTheirOwnThreadsReachTheBoardAndTheSession) {
  RealRuntime rt;
  rt.startMainThread();
  TLKSdwan sdwan{rt, std::make_shared<TLKLoopbackTransport>()};
  sdwan.loginManager().login(TLKAccount{1});
  auto session = std::make_shared<TLKLoopbackSession>(4242, 1, std::vector<std::string>{});
  auto engine = TLKDataEngine::create(sdwan, std::filesystem::path());
  auto board = TLKWhiteboard::create({.runtime = &rt, .logger = &sdwan.logger()}, 1);
  engine->registerWhiteboard(board, 1);
  engine->setTransportSession(session);
  engine->Start();

  // Each of two peers draws dots, delivered on the transport's thread while the application sends.
  constexpr int kDots = 100;
  std::thread transport([&] {
    for (int i = 0; i < kDots; ++i) {
      for (int64_t peer : {2, 3}) {
        const TLKWhiteboardCommandBuilder b{1767225600000 + i, 1, peer};
        const ui::Point dot{0.1, 0.1};
        auto c = b.strokePiece(1, i, 0xFF000000, 3, ui::Rect::make(0.1, 0.1, 0, 0), {&dot, 1},
                               TLKWhiteboardCommandBuilder::Piece::First);
        session->deliverData(*c->toData(sdwan.logger()), std::vector<uint8_t>{1, 0, 0}, int16_t(i), peer);
      }
    }
  });
  std::thread app([&] {
    for (int i = 0; i < kDots; ++i)
      engine->sendData({uint8_t(i)}, TLKDataFrameContext{TLKDataFrameTypeAppData, 0});
  });
  transport.join();
  app.join();

  // Everything queued before this task has reached the board and the session.
  std::promise<size_t> elements;
  rt.mainQueue().async([&] { elements.set_value(board->elements().size()); });
  auto counted = elements.get_future();
  ASSERT_EQ(counted.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(counted.get(), size_t(2 * kDots));
  EXPECT_EQ(session->sent().size(), size_t(kDots));

  std::promise<void> stopped;
  rt.mainQueue().async([&] {
    engine->Stop();
    board.reset();
    stopped.set_value();
  });
  stopped.get_future().wait();
}

}  // namespace
}  // namespace tlk::test
