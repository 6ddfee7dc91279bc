/*
 * Tests the signal manager over the loopback backend. Outgoing packets get a 36-character id and a
 * timestamp in server time unless they already carry them, and go either with no addressee or to a
 * given uid. Incoming packets are routed by their "c" value to the handler registered for that
 * category, but only when the runtime runs the shared serial queue. Packets that cannot be routed,
 * or whose handler is gone, each leave one warning. The UDP signal channel resets on request, and
 * on the background-only request just while the app is in the background.
 */
#include <gtest/gtest.h>

#include "Runtime/Dict.h"
#include "Transport/TransportFixture.h"

namespace tlk {
namespace {

// Copies every packet it gets; onSerialQueue starts true and turns false for good after any call
// that comes off the serial queue.
class RecordingHandler : public TLKSignalHandlerProtocol {
 public:
  explicit RecordingHandler(Queue& serial) : serial_(serial) {}
  void onReceivedSignalPacket(std::shared_ptr<TLKSignalPacket> packet) override {
    onSerialQueue = onSerialQueue && serial_.isCurrent();
    packets.push_back(*packet);
  }
  std::vector<TLKSignalPacket> packets;
  bool onSerialQueue = true;

 private:
  Queue& serial_;
};

using SignalManager = test::TransportFixture;

TEST_F(SignalManager, SendsStampIdAndServerTime) {
  // With the server clock 2500 ms ahead, "ts" must equal the runtime's wall time plus 2500 after
  // the clock moves on by 1000.
  loopback->setServerClockOffsetMs(2500);
  rt.advance(1000);
  sdwan.signalManager().sendSignal(TLKSignalPacket(Dict{{"c", 1}, {"g", 3}, {"t", -1}}));
  sdwan.signalManager().sendCustomSignal(TLKSignalPacket(Dict{{"c", 100}, {"g", 9}}), 77);

  auto sent = loopback->sentSignals();
  ASSERT_EQ(sent.size(), 2u);
  // sendSignal goes out with no addressee, while sendCustomSignal goes to the uid it is given.
  EXPECT_EQ(sent[0].to, std::nullopt);
  EXPECT_EQ(sent[1].to, 77);
  for (const auto& s : sent) {
    EXPECT_EQ(dict::getInt64(s.packet.signalDict, "ts"), rt.clock().wallMs() + 2500);
    auto id = dict::getString(s.packet.signalDict, "id");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36u);
  }
  // Each packet gets an id of its own.
  EXPECT_NE(sent[0].packet.signalDict["id"], sent[1].packet.signalDict["id"]);
  loopback->clearSentSignals();
  // A packet that already has "ts" and "id" is sent exactly as given.
  sdwan.signalManager().sendCustomSignal(TLKSignalPacket(Dict{{"c", 100}, {"ts", 5}, {"id", "OWN-ID"}}), 77);
  EXPECT_EQ(loopback->sentSignals().at(0).packet.signalDict, (Dict{{"c", 100}, {"ts", 5}, {"id", "OWN-ID"}}));
  // The caller's keys stay first, in their order.
  EXPECT_EQ(sent[0].packet.signalDict.begin().key(), "c");
}

TEST_F(SignalManager, ReceivedPacketsReachTheirCategorysHandlerOnTheSerialQueue) {
  auto calls = std::make_shared<RecordingHandler>(sdwan.dispatch().sharedQueue());
  auto custom = std::make_shared<RecordingHandler>(sdwan.dispatch().sharedQueue());
  sdwan.signalManager().registerSignalHandler(calls, TLKSignalCategoryCall);
  sdwan.signalManager().registerSignalHandler(custom, TLKSignalCategoryCustom);

  // A "c" of 1 goes to the call handler and 100 to the custom one; the packet's source is passed
  // through unchanged.
  loopback->deliver(TLKSignalPacket(Dict{{"c", 1}, {"g", 1}}));
  loopback->deliver(TLKSignalPacket(Dict{{"c", 100}, {"g", 5}}, TLKSignalSourceVoipPush));
  EXPECT_TRUE(calls->packets.empty());  // nothing runs before the queue does
  rt.runUntilIdle();

  ASSERT_EQ(calls->packets.size(), 1u);
  ASSERT_EQ(custom->packets.size(), 1u);
  EXPECT_EQ(custom->packets[0].source, TLKSignalSourceVoipPush);
  EXPECT_EQ(dict::getInt64(custom->packets[0].signalDict, "g"), 5);
  EXPECT_TRUE(calls->onSerialQueue);
  EXPECT_TRUE(custom->onSerialQueue);
}

TEST_F(SignalManager, PacketsWithoutALiveHandlerAreLoggedAndDropped) {
  auto handler = std::make_shared<RecordingHandler>(sdwan.dispatch().sharedQueue());
  sdwan.signalManager().registerSignalHandler(handler, TLKSignalCategoryCall);
  // Inputs that cannot be routed: an unregistered category, a string category, no category, an
  // array instead of a dictionary, and an out-of-range integer.
  const Dict inputs[] = {Dict{{"c", 7}}, Dict{{"c", "1"}}, Dict{{"g", 1}}, Dict::array({1}),
                         Dict{{"c", 4294967297LL}}};
  for (const auto& d : inputs) loopback->deliver(TLKSignalPacket(d));
  // After the test drops its only reference, a call packet counts as having no live handler,
  // giving one more warning.
  handler.reset();
  loopback->deliver(TLKSignalPacket(Dict{{"c", 1}}));
  rt.runUntilIdle();
  EXPECT_EQ(log.texts(TLKLogLevelWarning).size(), std::size(inputs) + 1);
}

TEST_F(SignalManager, ChannelResetOnlyInBackgroundWhenAsked) {
  // In the foreground the background-only reset does nothing; in the background it resets, and the
  // plain reset always does, giving two.
  sdwan.signalManager().resetUdpSignalChannelIfBackground();
  EXPECT_EQ(loopback->resetCount(), 0);
  loopback->setAppInBackground(true);
  sdwan.signalManager().resetUdpSignalChannelIfBackground();
  sdwan.signalManager().resetUdpSignalChannel();
  EXPECT_EQ(loopback->resetCount(), 2);
}

}  // namespace
}  // namespace tlk
