/*
 * Checks the per-member transform records of TLKVideoTransforms. Local setters change a record and
 * send JSON commands through the data engine on a loopback session. Received commands are parsed,
 * checked, then applied or dropped with a warning. The fixture wires the session into the data
 * engine, starts it, then hands the session to the transforms. sentCommands runs queued work
 * before reading what was sent, so tests read commands only after that step.
 */
#include <gtest/gtest.h>

#include "Data/TLKDataEngine.h"
#include "Runtime/Dict.h"
#include "Transport/Loopback/TLKLoopbackSession.h"
#include "Transport/TransportFixture.h"
#include "Video/TLKVideoTransforms.h"

namespace tlk::test {
namespace {

// The transform records of member 1 in a call with 2 and 3; commands go out on a loopback session.
class VideoTransformsTest : public TransportFixture {
 protected:
  VideoTransformsTest() {
    // Members 1, 2 and 3 are active; the tests use 8 and 9 as non-members and 4 as a newcomer.
    session->setActiveParticipants({1, 2, 3});
    data->setTransportSession(session);
    data->Start();
    transforms.setTransportSession(session);
  }
  std::vector<Dict> sentCommands() {
    // Runs queued work to idle so commands handed to the data engine reach the session. It returns
    // everything sent so far, so tests index the result cumulatively.
    rt.runUntilIdle();
    std::vector<Dict> out;
    for (const auto& s : session->sent()) {
      // Every command must carry the same three-byte context; the test only compares it.
      EXPECT_EQ(s.context, (std::vector<uint8_t>{2, 0, 0}));
      out.push_back(*dict::parse(std::string(s.data.begin(), s.data.end())));
    }
    return out;
  }
  void receive(const std::string& text, int64_t from) {
    // Hands the text over as raw bytes, as the data engine's delegate would; `from` is the sender
    // uid the command is checked against.
    transforms.onReceivedVideoTransformCommand(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), from);
  }

  std::shared_ptr<TLKLoopbackSession> session =
      std::make_shared<TLKLoopbackSession>(900, 1, std::vector<std::string>{"r1"});
  // Members initialize in declaration order, so `session` exists before `data`, and `data` before
  // `transforms` receives it.
  std::shared_ptr<TLKDataEngine> data = TLKDataEngine::create(sdwan, std::filesystem::path());
  TLKVideoTransforms transforms{sdwan.logger(), data};
};

TEST_F(VideoTransformsTest, MirrorSendsOnlyWhatTheRecordHolds) {
  // Only the fields the record holds go out: mh true, with no mv and no matrix.
  transforms.setMirrorHorizontal(true, 2);
  auto sent = sentCommands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dump(), R"({"opuid":1,"tuid":2,"op":"change","mh":true})");
  EXPECT_TRUE(transforms.isMirrorHorizontalUid(2));
  EXPECT_FALSE(transforms.isMirrorVerticalUid(2));

  // Setting the matrix sends nothing by itself: the count goes from 1 to 2 only through the
  // confirm, which carries all nine entries.
  transforms.setPerspectiveMatrix({1, 0, 0.5f, 0, 1, 0, 0, 0, 1}, 2);
  transforms.confirmVideoTransformUid(2);
  sent = sentCommands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["op"], "confirm");
  EXPECT_EQ(sent[1]["matrix"]["m02"], 0.5);
  EXPECT_EQ(sent[1]["matrix"].size(), 9u);

  // Cancel drops the record, and its command holds only the identifiers and op.
  transforms.cancelVideoTransformUid(2);
  sent = sentCommands();
  EXPECT_EQ(sent[2].dump(), R"({"opuid":1,"tuid":2,"op":"cancel"})");
  EXPECT_FALSE(transforms.transformOf(2));

  transforms.confirmVideoTransformUid(3);  // no record: refused
  EXPECT_EQ(sentCommands().size(), 3u);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "no transform for uid:3 while send transform command"));
}

TEST_F(VideoTransformsTest, MirrorsMoveTheQuadrilaterals) {
  const TLKQuad base{0.1f, 0.2f, 0.8f, 0.2f, 0.1f, 0.9f, 0.8f, 0.9f};
  transforms.setBaseRect(base, 2);
  transforms.setMirrorHorizontal(true, 2);
  const TLKQuad mirrored{0.2f, 0.2f, 0.9f, 0.2f, 0.2f, 0.9f, 0.9f, 0.9f};
  for (size_t i = 0; i < 8; ++i) EXPECT_NEAR((*transforms.transformOf(2)->base)[i], mirrored[i], 1e-6) << i;
  // Mirroring a base quad leaves the perspective quad unset.
  EXPECT_FALSE(transforms.transformOf(2)->perspective);
  // Setting the flag again mirrors again: back where it started.
  transforms.setMirrorHorizontal(true, 2);
  for (size_t i = 0; i < 8; ++i) EXPECT_NEAR((*transforms.transformOf(2)->base)[i], base[i], 1e-6) << i;

  transforms.setPerspectiveRect(base, 2);
  transforms.setMirrorVertical(true, 2);
  // A vertical mirror maps y to 1 - y and swaps the rows: 0.2 and 0.9 become 0.8 and 0.1, so the
  // top row is now y = 0.1.
  const TLKQuad flipped{0.1f, 0.1f, 0.8f, 0.1f, 0.1f, 0.8f, 0.8f, 0.8f};
  for (size_t i = 0; i < 8; ++i)
    EXPECT_NEAR((*transforms.transformOf(2)->perspective)[i], flipped[i], 1e-6) << i;
}

// A received change sets mh, mv and the matrix from the command; the locally set base quad is
// kept.
TEST_F(VideoTransformsTest, ReceivedCommandsReplaceFlagsAndMatrixOnly) {
  const TLKQuad base{0.1f, 0.2f, 0.8f, 0.2f, 0.1f, 0.9f, 0.8f, 0.9f};
  transforms.setBaseRect(base, 3);
  receive(
      R"({"opuid":2,"tuid":3,"op":"change","mv":true,"matrix":{"m00":2,"m01":0,"m02":0,"m10":0,"m11":1,"m12":0,"m20":0.25,"m21":0,"m22":1}})",
      2);
  auto t = transforms.transformOf(3);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->mirrorVertical());
  EXPECT_FALSE(t->mh);
  // The entries are stored in row order: m20 = 0.25 lands at index 6.
  EXPECT_EQ(t->perspectiveMatrix(), (TLKMatrix3{2, 0, 0, 0, 1, 0, 0.25f, 0, 1}));
  EXPECT_EQ(t->base, base);
  EXPECT_TRUE(log.has(
      TLKLogLevelInfo,
      "receive video transform command:{\"opuid\":2,\"tuid\":3,\"op\":\"change\",\"mv\":true,\"matrix\":"
      "{\"m00\":2,\"m01\":0,\"m02\":0,\"m10\":0,\"m11\":1,\"m12\":0,\"m20\":0.25,\"m21\":0,\"m22\":1}} "
      "from:2"));

  // A change without a matrix takes the matrix away: the views fall back to the identity.
  receive(R"({"opuid":2,"tuid":3,"op":"repeat","mh":true})", 2);
  // Flags absent from a command read as false: this repeat carries only mh, so mv, set before, is
  // now off.
  EXPECT_EQ(transforms.transformOf(3)->perspectiveMatrix(), TLKMatrix3Identity);
  EXPECT_FALSE(transforms.transformOf(3)->mv);
  // Reset removes the record entirely.
  receive(R"({"opuid":2,"tuid":3,"op":"reset"})", 2);
  EXPECT_FALSE(transforms.transformOf(3));
}

TEST_F(VideoTransformsTest, BadCommandsAreLoggedAndChangeNothing) {
  transforms.setMirrorHorizontal(true, 2);
  const auto before = transforms.transformOf(2);
  const std::string goodMatrix =
      R"("matrix":{"m00":1,"m01":0,"m02":0,"m10":0,"m11":1,"m12":0,"m20":0,"m21":0,"m22":1})";
  struct Case {
    std::string text;
    int64_t from;
    const char* log;
  };
  // These cover the checks in turn. Wrong field types count as missing. opuid must equal the
  // sender, so 3 from 2 is refused. 1e300 does not fit the matrix, and neither does an array. A
  // null mh is refused even beside a good matrix.
  const Case cases[] = {
      {R"("just a string")", 2, "error to deserializing the JSON data, "},
      {R"({"opuid":2,"tuid":2,)", 2, "error to deserializing the JSON data, "},
      {R"({"tuid":2,"op":"cancel"})", 2, "drop video transform command from:2, opuid, tuid or op missing"},
      {R"({"opuid":2,"tuid":"2","op":"cancel"})", 2,
       "drop video transform command from:2, opuid, tuid or op missing"},
      {R"({"opuid":2,"tuid":2,"op":7})", 2, "drop video transform command from:2, opuid, tuid or op missing"},
      {R"({"opuid":2,"tuid":2,"op":"delete"})", 2, "drop video transform command from:2, unknown op"},
      {R"({"opuid":9,"tuid":2,"op":"cancel"})", 9,
       "drop video transform command from:9, sender is not a member"},
      {R"({"opuid":3,"tuid":2,"op":"cancel"})", 2,
       "drop video transform command from:2, sender is not a member"},
      {R"({"opuid":2,"tuid":8,"op":"change","mh":true})", 2,
       "drop video transform command from:2, tuid is not a member"},
      {R"({"opuid":2,"tuid":2,"op":"change","mh":"yes"})", 2,
       "drop video transform command from:2, mh is not a boolean"},
      {R"({"opuid":2,"tuid":2,"op":"change","mv":1})", 2,
       "drop video transform command from:2, mv is not a boolean"},
      {R"({"opuid":2,"tuid":2,"op":"change","matrix":{"m00":1}})", 2,
       "drop video transform command from:2, matrix is not 9"},
      {R"({"opuid":2,"tuid":2,"op":"change","matrix":{"m00":1e300,"m01":0,"m02":0,"m10":0,"m11":1,"m12":0,"m20":0,"m21":0,"m22":1}})",
       2, "drop video transform command from:2, matrix is not 9"},
      {R"({"opuid":2,"tuid":2,"op":"change","matrix":[1,0,0,0,1,0,0,0,1]})", 2,
       "drop video transform command from:2, matrix is not 9"},
      {"{\"opuid\":2,\"tuid\":2,\"op\":\"change\"," + goodMatrix + ",\"mh\":null}", 2,
       "drop video transform command from:2, mh is not a boolean"},
  };
  for (const auto& c : cases) {
    log.clear();
    receive(c.text, c.from);
    // Nothing a refused command carries may reach the stored record.
    EXPECT_EQ(transforms.transformOf(2), before) << c.text;
    // Exactly one warning per bad input; a prefix is matched because parse errors append details
    // after the comma.
    EXPECT_EQ(log.countStarting(TLKLogLevelWarning, c.log), 1u) << c.text;
  }
  // An empty span is refused before any parsing.
  transforms.onReceivedVideoTransformCommand({}, 2);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "receive command with null data"));
  receive(R"("just a string")", 2);
  // Valid JSON that is not an object is logged verbatim at info before it is refused.
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "video transform command json string:\"just a string\""));
}

TEST_F(VideoTransformsTest, LeavingMembersLoseTheirRecordsAndOursIsRepeated) {
  transforms.setMirrorHorizontal(true, 1);
  transforms.setMirrorVertical(true, 3);
  const size_t sentBefore = sentCommands().size();
  // Member 3 leaves and 4 joins: 3's record goes, and only our own record for uid 1 is sent again,
  // as a repeat.
  transforms.setActiveParticipants({1, 2, 4});
  EXPECT_FALSE(transforms.transformOf(3));
  auto sent = sentCommands();
  ASSERT_EQ(sent.size(), sentBefore + 1);
  EXPECT_EQ(sent.back().dump(), R"({"opuid":1,"tuid":1,"op":"repeat","mh":true})");
}

}  // namespace
}  // namespace tlk::test
