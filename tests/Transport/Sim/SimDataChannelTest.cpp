/*
 * Tests the simulated data channel. The receiver releases numbered messages in order, holds early
 * ones, drops duplicates and number 0, and acknowledges the highest number released in order. The
 * sender numbers from 1, resends what stays unacknowledged once the timeout passes, and after
 * restart() renumbers what is left from 1 and sends it at once. A four-member call over lossy,
 * duplicating and reordering links then checks that the relay puts every message into one
 * call-wide order and that each member receives exactly its share of that order.
 */
#include "Transport/Sim/SimDataChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "Transport/Sim/SimFixture.h"
#include "Transport/TLKTransportSession.h"

namespace tlk::sim {
namespace {

// A data packet carrying only a sequence number, enough for the receiver's ordering.
SimPacket numbered(uint32_t seq) {
  SimPacket p;
  p.kind = MediaKind::Data;
  p.dataSeq = seq;
  return p;
}

std::vector<uint32_t> seqs(const std::vector<SimPacket>& packets) {
  std::vector<uint32_t> out;
  for (const auto& p : packets) out.push_back(p.dataSeq);
  return out;
}

TEST(SimDataReceiverTest, PutsMessagesInOrderAndDropsDuplicates) {
  struct Case {
    const char* name;
    std::vector<uint32_t> arrivals;
    std::vector<uint32_t> delivered;
    uint32_t ack;
  };
  // Each case feeds its arrivals to a fresh receiver and collects what accept releases; in "gap
  // stays open" 3 and 4 are held behind the missing 2, so only 1 is released and acknowledged.
  const Case cases[] = {
      {"in order", {1, 2, 3}, {1, 2, 3}, 3},
      {"swapped", {2, 1, 3}, {1, 2, 3}, 3},
      {"duplicates", {1, 1, 2, 2, 1}, {1, 2}, 2},
      {"gap stays open", {1, 3, 4}, {1}, 1},
      {"gap filled late", {3, 2, 4, 1}, {1, 2, 3, 4}, 4},
      {"beyond the window", {1, 2 + SimDataReceiver::kWindow}, {1}, 1},
      {"number 0 is never a message", {0, 1}, {1}, 1},
  };
  for (const auto& c : cases) {
    SimDataReceiver receiver;
    std::vector<uint32_t> delivered;
    for (uint32_t seq : c.arrivals) {
      for (uint32_t s : seqs(receiver.accept(numbered(seq)))) delivered.push_back(s);
    }
    EXPECT_EQ(delivered, c.delivered) << c.name;
    EXPECT_EQ(receiver.ack(), c.ack) << c.name;
  }
}

TEST(SimDataSenderTest, ResendsWhatStaysUnacknowledged) {
  SimDataSender sender;
  // Numbers run from 1, each packet numbered at time 0.
  for (int i = 0; i < 4; ++i) {
    SimPacket p;
    sender.number(p, 0);
    EXPECT_EQ(p.dataSeq, static_cast<uint32_t>(i + 1));
  }
  // With a timeout of 100, packets numbered at 0 are due at 100, not at 50.
  EXPECT_TRUE(sender.due(50, 100).empty());  // not yet
  sender.acknowledge(2);
  // Acknowledging 2 clears 1 and 2, leaving 3 and 4 due.
  EXPECT_EQ(seqs(sender.due(100, 100)), (std::vector<uint32_t>{3, 4}));
  // A resend at 100 pushes the next one to 200 or later, so at 150 nothing is due.
  EXPECT_TRUE(sender.due(150, 100).empty());  // just resent
  sender.acknowledge(4);
  EXPECT_FALSE(sender.pending());

  // A far end that started afresh gets what it lacks numbered from 1, at once.
  SimPacket p;
  // This packet is numbered 5 at 200; restart renumbers it 1 and makes it due at once, with no
  // timeout.
  sender.number(p, 200);
  EXPECT_EQ(p.dataSeq, 5u);
  sender.restart();
  EXPECT_EQ(seqs(sender.due(200, 100)), (std::vector<uint32_t>{1}));
}

// Keeps the sender uid and the text of each delivery; the context and the int16 argument are
// ignored.
class Inbox : public TLKTransportSessionDataDelegate {
 public:
  void didReceiveData(TLKTransportSession&, std::span<const uint8_t> d, std::span<const uint8_t>, int16_t,
                      int64_t from) override {
    received.push_back({from, std::string(d.begin(), d.end())});
  }
  std::vector<std::pair<int64_t, std::string>> received;
};

// Four members send at once over links that lose, duplicate, reorder and delay.
class SimDataChannelCallTest : public test::SimFixture {
 protected:
  void SetUp() override {
    for (int64_t uid : kMembers) add(uid);
    const int64_t sid = newSession(kMembers[0]);
    // Member 1 signals with the members list {2, 3, 4}, each of those signals back, and then every
    // member opens a session with the same id and its own inbox.
    signal(kMembers[0], 1, -1, sid,
           Dict{{"i", {{"relays", {"r1"}}, {"opsrc", kMembers[0]}, {"members", {2, 3, 4}}}}});
    for (int64_t uid : {2, 3, 4}) signal(uid, 6, -1, sid);
    for (int64_t uid : kMembers) {
      auto s = sdwan(uid).newTransportSessionWithId(sid, {"r1"}, 0);
      inboxes[uid] = std::make_shared<Inbox>();
      s->setDataDelegate(inboxes[uid]);
      sessions[uid] = s;
      // Every link loses 15% and duplicates 10% of packets, and reorders them, so order and single
      // delivery must come from the channel's numbering and resends.
      world.setLink(
          uid, LinkConditions{
                   .delayMs = 30, .jitterMs = 15, .reorder = true, .lossRate = 0.15, .duplicateRate = 0.1});
    }
    // The relay's observer sees every message it puts into the call-wide order, the unicast
    // included.
    world.server().relay().dataChannel().setObserver([this](int64_t, const SimPacket& p) {
      order.push_back({p.fromUid, std::string(p.payload->begin(), p.payload->end())});
    });
  }

  static constexpr int64_t kMembers[] = {1, 2, 3, 4};
  std::map<int64_t, std::shared_ptr<TLKTransportSession>> sessions;
  std::map<int64_t, std::shared_ptr<Inbox>> inboxes;
  std::vector<std::pair<int64_t, std::string>> order;  // the relay's call-wide order
};

TEST_F(SimDataChannelCallTest, EveryMessageArrivesOnceInOneCallWideOrder) {
  constexpr int kPerMember = 150;
  const uint8_t ctx[3] = {1, 0, 0};
  for (int i = 0; i < kPerMember; ++i) {
    for (int64_t uid : kMembers) {
      // In round i all four members send "uid:i" at the same moment, so their messages race at the
      // relay.
      world.runtime().mainQueue().after(i * 0.004, [this, uid, i, ctx] {
        const std::string text = std::to_string(uid) + ":" + std::to_string(i);
        sessions[uid]->sendData(std::vector<uint8_t>(text.begin(), text.end()), ctx, static_cast<int16_t>(i));
      });
    }
  }
  // A unicast in the middle reaches only its addressee, in its place.
  world.runtime().mainQueue().after(0.3, [this, ctx] {
    const std::string text = "to3";
    sessions[1]->sendData(std::vector<uint8_t>(text.begin(), text.end()), ctx, 0, 3);
  });
  // The long run leaves time for resends to make up for every loss.
  world.runFor(20);

  // 4 members times 150 messages, plus the one unicast, gives 601.
  ASSERT_EQ(order.size(), 4u * kPerMember + 1);
  // Each sender's messages keep its own order in the call-wide order.
  std::map<int64_t, int> next;
  for (const auto& [from, text] : order) {
    if (text == "to3") continue;
    // The map starts each sender at 0, so member 2's messages must appear as "2:0", "2:1" and so
    // on.
    EXPECT_EQ(text, std::to_string(from) + ":" + std::to_string(next[from]++));
  }
  // Every member gets the call-wide order less its own messages (and others' unicasts), once each.
  for (int64_t uid : kMembers) {
    std::vector<std::pair<int64_t, std::string>> expected;
    for (const auto& m : order) {
      // A member expects everything in the relay's order except its own messages, and the unicast
      // only if it is member 3.
      if (m.first != uid && (m.second != "to3" || uid == 3)) expected.push_back(m);
    }
    EXPECT_EQ(inboxes[uid]->received, expected) << "member " << uid;
  }
}

}  // namespace
}  // namespace tlk::sim
