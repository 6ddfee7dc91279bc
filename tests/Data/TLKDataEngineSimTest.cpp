/*
 * Runs three data engines, one per call member, over the simulated network to check routing from
 * end to end. SetUp opens one session from A that B and C also signal, then gives each member an
 * engine with its own transport session, a delegate inbox and two test boards registered as 1 and
 * 2. Whiteboard commands must land only on the board with the command's id, and only on the
 * addressed members. Every other frame type must reach the delegate in the order it was sent.
 */
#include <gtest/gtest.h>

#include "Data/TLKDataEngine.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TestBoard.h"
#include "Transport/Sim/SimFixture.h"

namespace tlk::test {
namespace {

// Keeps a copy of every non-whiteboard frame delivered to the engine, along with its type and
// sender.
class DelegateInbox : public TLKDataEngineDelegate {
 public:
  void onDataReceived(std::span<const uint8_t> data, const TLKDataFrameContext& context,
                      int64_t from) override {
    received.push_back({std::vector<uint8_t>(data.begin(), data.end()), context.type, from});
  }
  struct Item {
    std::vector<uint8_t> data;
    uint8_t type;
    int64_t from;
  };
  std::vector<Item> received;
};

// Three members in one call on the simulated network, each with its own data engine.
class DataEngineSimTest : public sim::test::SimFixture {
 protected:
  struct Member {
    std::shared_ptr<TLKDataEngine> engine;
    std::shared_ptr<DelegateInbox> inbox = std::make_shared<DelegateInbox>();
    std::map<int32_t, std::shared_ptr<TestBoard>> boards;
  };

  void SetUp() override {
    for (int64_t uid : {kA, kB, kC}) add(uid);
    const int64_t sid = newSession(kA);
    // A's signal names relay r1 and lists B and C as members; B and C then signal the same
    // session.
    signal(kA, 1, -1, sid, Dict{{"i", {{"relays", {"r1"}}, {"opsrc", kA}, {"members", {kB, kC}}}}});
    signal(kB, 6, -1, sid);
    signal(kC, 6, -1, sid);
    for (int64_t uid : {kA, kB, kC}) {
      Member& m = members[uid];
      m.engine = TLKDataEngine::create(sdwan(uid), std::filesystem::path());
      m.engine->setDelegate(m.inbox);
      // The transport session is set before the boards register, so each board receives the
      // session id as it registers.
      m.engine->setTransportSession(sdwan(uid).newTransportSessionWithId(sid, {"r1"}, 0));
      m.engine->Start();
      for (int32_t wbid : {1, 2}) {
        auto board = std::make_shared<TestBoard>(world.runtime(), sdwan(uid).logger());
        m.engine->registerWhiteboard(board, wbid);
        m.boards[wbid] = board;
      }
    }
  }

  std::shared_ptr<TLKWhiteboardCommand> command(int32_t wbid, int32_t eid) {
    auto c = std::make_shared<TLKWhiteboardCommand>(world.runtime().clock().wallMs());
    c->setCommand(TLKWhiteboardCommandTypeCreate);
    c->setEtype(1);
    c->setWbid(wbid);
    c->setUid(kA);
    c->setEid(eid);
    // All sixteen bytes equal the eid, so a receiver can tell which command's payload arrived.
    c->data = std::vector<uint8_t>(16, uint8_t(eid));
    return c;
  }
  size_t receivedBy(int64_t uid, int32_t wbid) { return members[uid].boards[wbid]->received.size(); }

  static constexpr int64_t kA = 2001, kB = 2002, kC = 2003;
  std::map<int64_t, Member> members;
};

TEST_F(DataEngineSimTest, CommandsArriveAtTheBoardOfTheirId) {
  auto& a = members[kA];
  EXPECT_EQ(a.boards[1]->uid, kA);
  EXPECT_NE(a.boards[1]->session, 0);

  // Broadcast from A's board 1, then a unicast to B on board 2, both through the board's delegate.
  world.runtime().mainQueue().async([&] {
    a.boards[1]->delegate.lock()->sendCommand(*a.boards[1], *command(1, 11));
    a.boards[2]->delegate.lock()->sendCommand(*a.boards[2], *command(2, 12), kB);
  });
  // runFor lets the simulated network carry the queued sends to every member.
  world.runFor(1);

  for (int64_t uid : {kB, kC}) {
    ASSERT_EQ(receivedBy(uid, 1), 1u) << uid;
    const auto& got = *members[uid].boards[1]->received[0];
    EXPECT_EQ(got.eid(), 11);
    EXPECT_EQ(got.uid(), kA);
    EXPECT_EQ(got.data, std::vector<uint8_t>(16, 11));
  }
  EXPECT_EQ(receivedBy(kB, 2), 1u);
  EXPECT_EQ(members[kB].boards[2]->received[0]->eid(), 12);
  EXPECT_EQ(receivedBy(kC, 2), 0u);
  EXPECT_EQ(receivedBy(kA, 1) + receivedBy(kA, 2), 0u);  // nothing comes back to the sender
  // Whiteboard commands go only to boards, never to the delegate.
  for (int64_t uid : {kB, kC}) EXPECT_TRUE(members[uid].inbox->received.empty());
}

TEST_F(DataEngineSimTest, OtherMessagesArriveAtTheDelegateByType) {
  auto& a = members[kA];
  a.engine->sendData({7, 7}, TLKDataFrameContext{TLKDataFrameTypeAppCommand, 0});
  a.engine->sendData({8}, TLKDataFrameContext{TLKDataFrameTypeVideoTransformCommand, 0});
  // This one is a unicast to C only, so B's inbox ends up with two frames and C's with three, in
  // the order they were sent.
  a.engine->sendData({9}, TLKDataFrameContext{TLKDataFrameTypeAppData, 0}, kC);
  world.runFor(1);

  const auto& b = members[kB].inbox->received;
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].type, TLKDataFrameTypeAppCommand);
  EXPECT_EQ(b[0].data, (std::vector<uint8_t>{7, 7}));
  EXPECT_EQ(b[0].from, kA);
  EXPECT_EQ(b[1].type, TLKDataFrameTypeVideoTransformCommand);
  const auto& c = members[kC].inbox->received;
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[2].type, TLKDataFrameTypeAppData);
  EXPECT_EQ(c[2].data, std::vector<uint8_t>{9});
  for (int64_t uid : {kB, kC}) EXPECT_EQ(receivedBy(uid, 1) + receivedBy(uid, 2), 0u);

  // After the call ends nothing is accepted any more.
  members[kB].engine->Stop();
  // B has stopped, so this broadcast reaches C only: B stays at 2 frames and C goes to 4.
  a.engine->sendData({1}, TLKDataFrameContext{TLKDataFrameTypeAppData, 0});
  world.runFor(1);
  EXPECT_EQ(members[kB].inbox->received.size(), 2u);
  EXPECT_EQ(members[kC].inbox->received.size(), 4u);
}

}  // namespace
}  // namespace tlk::test
