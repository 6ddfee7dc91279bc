// Asking another member for the whole board: the request and its retries, the board data of the
// answer, applying it, pictures asked one at a time, and answers that are refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "Data/ElementSamples.h"
#include "Data/TLKWhiteboardPictureCache.h"
#include "Data/TLKWhiteboardSyncData.h"
#include "Data/WhiteboardFixture.h"
#include "Platform/UI/ImageContext.h"
#include "Runtime/Dict.h"
#include "Transport/TLKGzip.h"

namespace tlk::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Adds a second real board, peer, with uid kPeer, whose outgoing commands collect in peerSent.
// Requests and answers can then travel between two boards.
class SyncTest : public WhiteboardTest {
 protected:
  void SetUp() override {
    WhiteboardTest::SetUp();
    peer = TLKWhiteboard::create({.runtime = &rt, .logger = &logger, .viewWidth = 200});
    peer->setUid(kPeer);
    peer->setDelegate(peerSent);
  }

  // The board asks the peer; the peer answers; the answer arrives.
  void syncFromPeer() {
    // The request goes out to kPeer and is delivered to peer as coming from kMe. The peer's
    // unicast answer is delivered back to the board as coming from kPeer.
    board->syncFromUid(kPeer);
    peer->receiveCommand(arriving(*sent->unicast.back().first, kMe));
    ASSERT_FALSE(peerSent->unicast.empty());
    board->receiveCommand(arriving(*peerSent->unicast.back().first, kPeer));
  }
  void feedPeer(const std::shared_ptr<TLKWhiteboardCommand>& c) { peer->receiveCommand(c); }
  // A First and Last pair gives one finished doodle and one stack entry on the peer.
  void peerStroke(int64_t uid, int32_t eid) {
    const ui::Point pts[] = {{0.1, 0.1}, {0.2, 0.3}};
    auto first =
        from(uid).strokePiece(1, eid, 0xFF0000FF, 3, ui::Rect::make(0.1, 0.1, 0.1, 0.2), pts, Piece::First);
    feedPeer(first);
    feedPeer(from(uid).strokePiece(1, eid, 0xFF0000FF, 3, ui::Rect::make(0.1, 0.1, 0.1, 0.2), {}, Piece::Last,
                                   first->timestamp()));
  }
  // Counts only sync requests, ignoring other unicasts sent to the same uid.
  size_t requestsTo(int64_t uid) const {
    return std::count_if(sent->unicast.begin(), sent->unicast.end(), [&](const auto& u) {
      return u.second == uid && u.first->command() == TLKWhiteboardCommandTypeSyncRequest;
    });
  }

  std::shared_ptr<SentCommands> peerSent = std::make_shared<SentCommands>(logger);
  std::shared_ptr<TLKWhiteboard> peer;
};

TEST_F(SyncTest, RequestIsResentAfter1_3_6_10SecondsAndFollowsTheActiveMember) {
  board->syncFromUid(kPeer);
  ASSERT_EQ(sent->unicast.size(), 1u);
  const auto& request = *sent->unicast[0].first;
  EXPECT_EQ(sent->unicast[0].second, kPeer);
  EXPECT_EQ(request.command(), TLKWhiteboardCommandTypeSyncRequest);
  EXPECT_EQ(dict::getString(request.dict(), "op"), "syncAll");
  EXPECT_EQ(request.uid(), kMe);
  EXPECT_FALSE(request.data);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: syncFromUid:200 wbid:0"));

  // At 1 s the first retry goes to kPeer, making two requests there.
  rt.advance(1000);
  EXPECT_EQ(requestsTo(kPeer), 2u);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: resend sync request to: 200 after 1 second"));
  // Commands keep arriving from another member: later retries go there.
  stroke(kOther, 1);
  rt.advance(2000);
  EXPECT_EQ(requestsTo(kOther), 1u);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: resend sync request to: 300 after 3 second"));
  // At 10 s the retries at 6 s and 10 s bring kOther's count to 3.
  rt.advance(7000);
  EXPECT_EQ(requestsTo(kOther), 3u);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: resend sync request to: 300 after 10 second"));
  // Five requests in all, 1 + 1 + 3, and none at all after the 10 s retry.
  rt.advance(30000);
  EXPECT_EQ(sent->unicast.size(), 5u);
  EXPECT_EQ(board->syncUid(), kOther);
}

TEST_F(SyncTest, AnEmptyAnswerCountsAndStopsEverything) {
  board->syncFromUid(kPeer);
  // A syncAll reply with no data.
  auto reply = from(kPeer).make(TLKWhiteboardCommandTypeSyncReply);
  reply->dict()["op"] = "syncAll";
  // This stroke arrives between the request and the reply.
  stroke(kPeer, 1);
  board->receiveCommand(arriving(*reply, kPeer));
  EXPECT_TRUE(board->syncOk());
  EXPECT_EQ(list(), "1:1");  // an empty answer replaces nothing
  // After the answer no retries are sent, and a new request is refused.
  rt.advance(20000);
  EXPECT_EQ(sent->unicast.size(), 1u);
  board->syncFromUid(kOther);
  EXPECT_TRUE(warned("wb: syncFromUid cancelled because its syncOk"));
  EXPECT_EQ(sent->unicast.size(), 1u);
}

TEST_F(SyncTest, BoardDataHoldsElementsThenUndoThenRedoSections) {
  // Two undo steps for three strokes: the undo section keeps 2 of the 3 stacked commands.
  peer->setMaxUndoSteps(2);
  for (int32_t eid = 1; eid <= 3; ++eid) peerStroke(kOther, eid);
  const Bytes data = peer->syncBoardData();
  ASSERT_GE(data.size(), 5u);
  // Byte 0 is section tag 1; bytes 1 to 4 hold the element count 3, most significant byte first.
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 5), (Bytes{0x01, 0, 0, 0, 3}));

  TLKSyncItemReader reader(data);
  std::span<const uint8_t> item;
  // Sections come in order: elements (3), undo (2), then redo (0).
  for (auto [tag, count] : {std::pair{1, 3u}, {2, 2u}, {3, 0u}}) {
    const auto header = reader.header();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->tag, tag);
    EXPECT_EQ(header->count, count);
    for (uint32_t i = 0; i < count; ++i) {
      ASSERT_EQ(reader.item(item), TLKSyncItemReader::Item::Ok);
      if (tag == 1) {
        // Each element item decodes and encodes back to the same bytes.
        EXPECT_EQ(*TLKWhiteboardElement::initWithData(item, logger)->toData(logger),
                  Bytes(item.begin(), item.end()));
      }
      // Stacked commands travel without their payloads.
      if (tag == 2) {
        EXPECT_FALSE(TLKWhiteboardCommand::initWithData(item, logger)->data);
      }
    }
  }
  // No bytes follow the three sections.
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST_F(SyncTest, TheAnswerReplacesTheBoardAndUndoGoesOnAcrossMembers) {
  peerStroke(kOther, 1);
  peerStroke(kMe, 57);  // an element of ours that the board had missed
  peerStroke(kOther, 2);
  peer->undo();
  peer->setContentOffset({40, 80});
  // The board's own eid 9 from kOther is dropped when the answer is applied.
  stroke(kOther, 9);  // what the board had before goes

  syncFromPeer();
  ASSERT_TRUE(board->syncOk());
  EXPECT_EQ(board->syncBoardData(), peer->syncBoardData());
  EXPECT_TRUE(board->canUndo());
  EXPECT_TRUE(board->canRedo());
  // The answer holds kMe's element 57, so the board's next ids start beyond it.
  EXPECT_GE(board->currentEid(), 58);
  ASSERT_FALSE(display->scrolls.empty());
  // The peer's content offset is applied without animation.
  EXPECT_EQ(display->scrolls.back().offset, (ui::Point{40, 80}));
  EXPECT_FALSE(display->scrolls.back().animated);
  EXPECT_GE(display->redrawAlls, 1);
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "wb: receive sync data:"), 1u);

  // The synchronised board undoes and redoes what the other one stacked; both stay equal.
  const size_t before = sent->broadcast.size();
  // The peer's earlier undo left one redo. One undo plus two redos returns to all three strokes.
  ASSERT_TRUE(board->undo());
  ASSERT_TRUE(board->redo());
  ASSERT_TRUE(board->redo());
  // Replays the board's broadcast undo and redo commands on the peer so the two can be compared.
  for (size_t i = before; i < sent->broadcast.size(); ++i)
    peer->receiveCommand(arriving(*sent->broadcast[i], kMe));
  EXPECT_EQ(board->syncBoardData(), peer->syncBoardData());
  EXPECT_FALSE(board->canRedo());
}

// Damaged or unasked answers leave the board as it was and the request goes on.
TEST_F(SyncTest, RefusedAnswersChangeNothingAndTheRequestIsResent) {
  peerStroke(kOther, 1);
  peerStroke(kOther, 2);
  const Bytes good = peer->syncBoardData();
  const auto zip = [](const Bytes& b) { return *pxGzippedData(b); };
  Bytes extraCount = good;
  // Byte 4 is the low byte of the element count, which goes from 2 to 3.
  extraCount[4] = 3;  // three elements announced, two present
  Bytes unknownTag = good;
  // Byte 0 is the first section's tag, here changed to 9.
  unknownTag[0] = 9;
  Bytes trailing = good;
  trailing.insert(trailing.end(), {0, 0});
  Bytes garbageElement;
  // An element section announcing one item, whose bytes do not decode as an element.
  TLKAppendSyncSectionHeader(garbageElement, 1, 1);
  TLKAppendSyncItem(garbageElement, Bytes{0xFF, 0x01});
  const Bytes zipped = zip(good);

  struct Case {
    const char* name;
    int64_t sender;
    Bytes payload;
    const char* warning;
  } cases[] = {
      {"not asked", kOther, zipped, "wb: refused sync reply from:300 which was not asked"},
      {"not gzip", kPeer, Bytes{1, 2, 3, 4}, "wb: refused damaged sync reply from:200"},
      {"cut short", kPeer, Bytes(zipped.begin(), zipped.begin() + zipped.size() / 2),
       "wb: refused damaged sync reply from:200"},
      {"count too high", kPeer, zip(extraCount), "wb: incorrect len sync reply of elements"},
      {"unknown section", kPeer, zip(unknownTag), "wb: unknown sync data type 9"},
      {"trailing bytes", kPeer, zip(trailing), "wb: refused damaged sync reply from:200"},
      {"element not decodable", kPeer, zip(garbageElement), "wb: incorrect data for sync element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh fixture with its own kMe stroke.
    SetUp();
    log.clear();
    sent->unicast.clear();
    stroke(kMe, 5);
    const std::string before = list();
    board->syncFromUid(kPeer);
    auto reply = from(c.sender).make(TLKWhiteboardCommandTypeSyncReply);
    reply->dict()["op"] = "syncAll";
    reply->data = c.payload;
    board->receiveCommand(arriving(*reply, c.sender));
    EXPECT_EQ(list(), before);
    EXPECT_FALSE(board->syncOk());
    EXPECT_EQ(log.countStarting(TLKLogLevelWarning, c.warning), 1u);
    // A refused answer does not stop the request: the 1 s retry still goes to kPeer.
    rt.advance(1000);
    EXPECT_EQ(requestsTo(kPeer), 2u);
  }
}

TEST_F(SyncTest, APictureInsideNestedGroupsIsAnsweredAndBothGroupsRedraw) {
  const std::filesystem::path tmp =
      std::filesystem::temp_directory_path() / ("bsync-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp);
  board = TLKWhiteboard::create({.runtime = &rt, .logger = &logger, .tmpPath = tmp, .viewWidth = 200});
  board->setUid(kMe);
  board->setDisplay(display);
  board->setDelegate(sent);
  // Builds an outer group holding an inner group, which holds a doodle and picture eid 4 of
  // kOther. Only the peer's copy carries the picture bytes.
  const auto nested = [](bool withBytes) {
    auto picture = makeElement(TLKWhiteboardElementTypeImage);
    picture->eid = 4;
    picture->uid = kOther;
    if (withBytes) setBytes(picture, "png-bytes");
    auto inner = makeGroup({makeElement(TLKWhiteboardElementTypeDoodle, zigzag(3)), picture});
    inner->eid = 2;
    auto outer = makeGroup({inner});
    outer->eid = 1;
    return outer;
  };
  peer->setElements({makeElement(TLKWhiteboardElementTypeDoodle, zigzag(2)), nested(true)});
  auto outer = nested(false);
  auto inner = (*outer->subElements)[0];
  const auto cached = ui::ImageContext::make({2, 2}, false, 1)->image();
  // Both groups on the board hold a cached image, so that clearing it can be checked.
  outer->image = cached;
  inner->image = cached;
  board->setElements({outer});

  board->syncFromUid(kPeer);
  // Asks for picture eid 4 of kOther from the current sync member.
  board->syncDataOfEid(4, kOther, 0);
  const auto& request = *sent->unicast.back().first;
  EXPECT_EQ(dict::getString(request.dict(), "op"), "syncData");
  EXPECT_EQ(request.eid(), 4);
  EXPECT_EQ(dict::getInt64(request.dict(), "euid"), kOther);
  peer->receiveCommand(arriving(request, kMe));
  ASSERT_EQ(peerSent->unicast.size(), 1u);
  // 9 is the length of "png-bytes".
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: send sync data of image:9 for eid:4 euid:300"));
  board->receiveCommand(arriving(*peerSent->unicast[0].first, kPeer));

  const auto& picture = (*inner->subElements)[1];
  ASSERT_TRUE(picture->data);
  EXPECT_EQ(std::string(picture->data->begin(), picture->data->end()), "png-bytes");
  // Both enclosing groups lose their cached image, so they redraw with the picture.
  EXPECT_FALSE(outer->image);
  EXPECT_FALSE(inner->image);
  // The cache name ends in session 0, board id 0, owner uid 300 and eid 4.
  const auto cacheFile = tmp / "cache_image_0_0_300_4";
  EXPECT_EQ(TLKReadPictureCache(cacheFile), Bytes(picture->data->begin(), picture->data->end()));
  // Nothing else was written: no partial file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp), {}), 1);
  std::filesystem::remove_all(tmp);
}

TEST_F(SyncTest, PictureRequestsNeedSomeoneToAsk) {
  // With no sync member set, the picture request is refused and nothing is sent.
  board->syncDataOfEid(4, kOther, 0);
  EXPECT_TRUE(warned("wb: failed because of current syncUid == 0"));
  EXPECT_TRUE(sent->unicast.empty());
  // A picture nobody asked for is not taken.
  auto picture = makeElement(TLKWhiteboardElementTypeImage);
  board->setElements({picture});
  auto reply = from(kPeer).make(TLKWhiteboardCommandTypeSyncReply);
  reply->dict()["op"] = "syncData";
  reply->setEid(picture->eid);
  reply->dict()["euid"] = picture->uid;
  reply->data = Bytes{1, 2, 3};
  // A syncData reply that was never asked for leaves the picture without data.
  board->receiveCommand(arriving(*reply, kPeer));
  EXPECT_FALSE(picture->data);
  EXPECT_TRUE(warned("wb: refused sync reply from:200 which was not asked"));
  // A later attempt follows whoever is active.
  stroke(kOther, 1);
  board->syncDataOfEid(4, kOther, 2);
  ASSERT_EQ(sent->unicast.size(), 1u);
  EXPECT_EQ(sent->unicast[0].second, kOther);
}

}  // namespace
}  // namespace tlk::test
