// Whole boards moved at once: the checked store file, loading it and pushing it to everybody in
// pieces, receiving those pieces, and the archive of the whole state.
#include <gtest/gtest.h>

#include "Data/ElementSamples.h"
#include "Data/TLKWhiteboardCollaborators.h"
#include "Data/TLKWhiteboardStoreFile.h"
#include "Data/TLKWhiteboardSyncData.h"
#include "Data/WhiteboardFixture.h"
#include "Runtime/Dict.h"
#include "Transport/TLKGzip.h"

namespace tlk::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Collects every local action type the board reports, in order; the tests expect exactly {20}
// after one store and {21} after one load in mode 1, so a second report or a different type fails
// them.
class RecordingActions : public TLKWhiteboardActionReport {
 public:
  void handleLocalAction(int32_t type) override { local.push_back(type); }
  std::vector<int32_t> local;
};

// Gives the shared board an action recorder and adds a second board, `peer`, with uid kPeer on the
// same runtime and logger, so timers advance together and log checks see both boards' messages;
// the peer plays the loader, or the receiver of pushed pieces.
class TransferTest : public WhiteboardTest {
 protected:
  void SetUp() override {
    WhiteboardTest::SetUp();
    // Set before the test body runs, so actions raised by its first store or load are already
    // recorded.
    board->setActionReport(actions);
    peer = TLKWhiteboard::create({.runtime = &rt, .logger = &logger, .viewWidth = 200});
    peer->setUid(kPeer);
  }

  // Builds a text element whose content is `length` copies of one letter picked by eid mod 26,
  // e.g. eid 27 gives 'b', so elements with different ids usually differ in their bytes and in
  // their group forms.
  static ElementPtr text(int32_t eid, size_t length) {
    auto e = makeElement(TLKWhiteboardElementTypeText);
    e->eid = eid;
    setBytes(e, std::string(length, 'a' + eid % 26));
    return e;
  }
  // Wraps the elements' JSON in the Whiteboard/Element nesting that the tests pass to the Dict
  // form of loadElements, with no digest in front.
  static Dict storeDict(const std::vector<ElementPtr>& elements) {
    Dict list = Dict::array();
    for (const auto& e : elements) list.push_back(e->toJson());
    return Dict{{"Whiteboard", {{"Element", list}}}};
  }
  // Every piece the board pushed so far, handed to `receiver` as the data engine would.
  void deliverPieces(TLKWhiteboard& receiver, int64_t from = kMe) {
    // The broadcast record is not cleared, so a second call delivers the same pieces again.
    for (const auto& c : sent->broadcast) receiver.receiveCommand(arriving(*c, from));
  }
  // Concatenates the group form of every element in board order, so equal strings mean the same
  // versions in the same stacking order; the const_cast lets a const board hand out its logger.
  static std::string groupForms(const TLKWhiteboard& b) {
    std::string out;
    for (const auto& e : b.elements()) {
      const auto form = e->toGroupElementData(const_cast<TLKWhiteboard&>(b).logger());
      out.append(form->begin(), form->end());
    }
    return out;
  }

  std::shared_ptr<RecordingActions> actions = std::make_shared<RecordingActions>();
  std::shared_ptr<TLKWhiteboard> peer;
};

// Fixed expected strings pin the digest for two inputs, the second split across both arguments, so
// any change in how the JSON and the check string are combined or encoded fails here; the default
// check string must stay 16 characters.
TEST(StoreFileDigest, IsLowerCaseHexMd5OfTheJsonAndTheCheckString) {
  EXPECT_EQ(TLKStoreDigest("", ""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(TLKStoreDigest("a", "bc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(std::string(kTLKDefaultStoreCheckString).size(), 16u);
}

// Peer's stroke 1 is erased, so only kMe's stroke 2 is active; the file is a 32-character digest
// followed by the JSON it covers, and loading it on the peer reassigns the owner and the id.
TEST_F(TransferTest, AStoredBoardLoadsAsTheLoadersOwnElements) {
  stroke(kPeer, 1);
  stroke(kMe, 2);
  board->receiveCommand(from(kPeer).erase({{1, kPeer, at(0).timestamp}}));
  const auto file = board->elementsToStore();
  ASSERT_TRUE(file);
  // Everything after the 32 digest characters is the JSON; the digest is recomputed from it with
  // the default check string and must equal the first 32 bytes.
  const std::string json(file->begin() + 32, file->end());
  EXPECT_EQ(std::string(file->begin(), file->begin() + 32),
            TLKStoreDigest(json, kTLKDefaultStoreCheckString));
  EXPECT_EQ(dict::parse(json)->at("Element").size(), 1u);  // the erased version is not stored
  EXPECT_TRUE(
      log.has(TLKLogLevelInfo, "wb: Store Elements: " + std::string(file->begin(), file->begin() + 32) +
                                   "  l:" + std::to_string(file->size())));
  EXPECT_EQ(actions->local, std::vector<int32_t>{20});

  // Loaded elements take ids from the loader's counter: starting at 40, the single element becomes
  // eid 40 owned by kPeer and the counter ends at 41.
  peer->setCurrentEid(40);
  ASSERT_TRUE(peer->loadElements(*file, TLKWhiteboard::kLoadModeReplaceAll));
  ASSERT_EQ(peer->elements().size(), 1u);
  const auto& loaded = *peer->elements()[0];
  EXPECT_EQ(loaded.uid, kPeer);
  EXPECT_EQ(loaded.eid, 40);
  // Only the active kMe stroke was stored, so its data is the one the loaded element must match.
  for (const auto& e : board->elements()) {
    if (e->isActive()) {
      EXPECT_EQ(*loaded.data, *e->data);
    }
  }
  EXPECT_EQ(peer->currentEid(), 41);
}

// A board with no elements yields an empty optional rather than a file with an empty list.
TEST_F(TransferTest, NothingToStoreIsNone) {
  EXPECT_FALSE(board->elementsToStore());
}

TEST_F(TransferTest, RefusedInputLeavesTheBoardAlone) {
  board->setElements({text(1, 10)});
  auto file = *board->elementsToStore();
  // Each damaged copy starts from a valid file of one 10-letter text: the first digest character
  // is swapped between 'a' and 'b' so it surely changes, and byte 40 lies inside the JSON, eight
  // bytes past the digest.
  Bytes wrongDigest = file;
  wrongDigest[0] = wrongDigest[0] == 'a' ? 'b' : 'a';
  Bytes editedJson = file;
  editedJson[40] ^= 1;
  const Bytes truncated(file.begin(), file.end() - 10);
  const Bytes shortInput(file.begin(), file.begin() + 20);
  // The same JSON signed with a different 16-character check string, so only the check string
  // disagrees.
  const auto otherSystem = TLKMakeStoreFile(std::string(file.begin() + 32, file.end()), "another system!!");
  // These two carry correct digests, so they pass the digest check and fail only when the JSON is
  // read.
  const auto notJson = TLKMakeStoreFile("{\"Element\": [", kTLKDefaultStoreCheckString);
  const auto noElements = TLKMakeStoreFile("{}", kTLKDefaultStoreCheckString);
  struct Case {
    const char* name;
    Bytes input;
    const char* error;
  } cases[] = {
      {"wrong digest", wrongDigest, "wb: Load Elements md5 check error: "},
      {"hand-edited JSON", editedJson, "wb: Load Elements md5 check error: "},
      {"truncated", truncated, "wb: Load Elements md5 check error: "},
      {"shorter than a digest", shortInput, "wb: Load Elements md5 check error: "},
      {"another system's file", otherSystem, "wb: Load Elements md5 check error: "},
      {"not JSON", notJson, "wb: Element to json error: "},
      {"no element list", noElements, "wb: Element to json error: "},
  };
  // The board is given different content after the file was made, so any refused load that still
  // changed it would show in list().
  board->setElements({text(7, 3)});
  const std::string before = list();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(board->loadElements(c.input, TLKWhiteboard::kLoadModeReplaceAll));
    // Each case must log its own error exactly once; clearing the log keeps counts from piling up
    // across cases.
    EXPECT_EQ(log.countStarting(TLKLogLevelError, c.error), 1u);
    log.clear();
  }
  // The Dict form is refused for an array at the top and for an element list with nothing in it.
  EXPECT_FALSE(board->loadElements(Dict::array(), TLKWhiteboard::kLoadModeReplaceAll));
  EXPECT_TRUE(log.has(TLKLogLevelError, "wb: Load Element type error: array"));
  EXPECT_FALSE(board->loadElements(Dict{{"Element", Dict::array()}}, TLKWhiteboard::kLoadModeReplaceAll));
  EXPECT_TRUE(log.has(TLKLogLevelError, "wb: Load Elements error"));
  EXPECT_EQ(list(), before);
  // A full second passes so that any push a refused load had scheduled would have been sent.
  rt.advance(1000);
  EXPECT_TRUE(sent->broadcast.empty());
}

TEST_F(TransferTest, ABigLoadIsPushedInPiecesOfAtMostHalfAMebibyte) {
  // Texts whose group form, once loaded here, is exactly 1 KiB.
  std::vector<ElementPtr> elements;
  // For each i, a probe with empty text and the owner, board id and timestamp expected after
  // loading measures the fixed part of the group form; it is measured per element because it can
  // change with the eid, and the real text is padded to 1024 bytes minus that part.
  for (int32_t i = 0; i < 1000; ++i) {
    auto e = text(i, 0);
    e->uid = kMe;
    e->wbid = 0;
    e->timestamp = 0;
    elements.push_back(text(i, 1024 - e->toGroupElementData(logger)->size()));
  }
  ASSERT_TRUE(board->loadElements(storeDict(elements), 1));
  EXPECT_EQ(actions->local, std::vector<int32_t>{21});
  EXPECT_EQ(board->elements().size(), 1000u);
  // Pieces go out on timers: the first within 1 ms, and the second not by 99 ms but at 100 ms.
  rt.advance(1);
  ASSERT_EQ(sent->broadcast.size(), 1u);
  rt.advance(98);
  EXPECT_EQ(sent->broadcast.size(), 1u);
  rt.advance(1);
  ASSERT_EQ(sent->broadcast.size(), 2u);

  // Each piece must be a group-elements command with ge set, os the raw size within the piece
  // limit, zs the gzip payload size, and a payload that gunzips to exactly os bytes.
  size_t total = 0;
  for (const auto& c : sent->broadcast) {
    EXPECT_EQ(c->command(), TLKWhiteboardCommandTypeGroupElements);
    EXPECT_EQ(dict::getBool(c->dict(), "ge"), true);
    const auto os = *dict::getUInt64(c->dict(), "os");
    EXPECT_LE(os, kTLKGroupElementsPieceBytes);
    EXPECT_EQ(dict::getUInt64(c->dict(), "zs"), c->data->size());
    EXPECT_EQ(pxGunzippedData(*c->data)->size(), os);
    total += os;
  }
  // The first piece of a mode-1 push is marked -2 and the last 1; receivers accept or refuse
  // pieces by these markers.
  EXPECT_EQ(sent->broadcast[0]->eoe(), -2);
  EXPECT_EQ(sent->broadcast[1]->eoe(), 1);
  EXPECT_EQ(groupForms(*board).size(), 1024u * 1000);
  // Raw piece bytes exceed the group forms by 4 per element: 1,028,000 in all against 1,024,000.
  EXPECT_EQ(total, (1024u + 4) * 1000);
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "wb: start send group element piece data:"), 1u);
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "wb: send group element last piece data:"), 1u);

  // The peer's own text is gone after delivery, since a mode-1 push leaves the receiver with
  // exactly the loader's elements.
  peer->setElements({text(99, 5)});
  deliverPieces(*peer);
  EXPECT_EQ(groupForms(*peer), groupForms(*board));
}

TEST_F(TransferTest, LoadModesDecideWhatIsRemovedHereAndAtTheReceivers) {
  // Each case loads the same two texts onto a board already holding one of its own and one of the
  // peer's, then checks the marker of the single piece and how many old elements survive on each
  // side; for example, mode 2 is marked -3 and keeps one old element on each board.
  const Dict input = storeDict({text(1, 4), text(2, 4)});
  struct Case {
    int32_t mode;
    int32_t marker;
    size_t keptHere;   // of our own one and the peer's one
    size_t keptThere;  // of the receiver's own one and ours
  } cases[] = {{1, -2, 2, 0}, {2, -3, 1, 1}, {3, -2, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // SetUp runs again to give each mode fresh boards, and the broadcast record is cleared so the
    // check below counts only the push.
    SetUp();
    sent->broadcast.clear();
    auto mine = text(10, 3), theirs = text(11, 3);
    mine->uid = kMe;
    theirs->uid = kPeer;
    board->setElements({mine, theirs});
    auto peersOwn = text(12, 3), peersCopyOfMine = text(10, 3);
    peersOwn->uid = kPeer;
    peersCopyOfMine->uid = kMe;
    peer->setElements({peersOwn, peersCopyOfMine});

    ASSERT_TRUE(board->loadElements(input, c.mode));
    // One tick is enough for a push this small to go out as one piece.
    rt.advance(1);
    ASSERT_EQ(sent->broadcast.size(), 1u);
    EXPECT_EQ(sent->broadcast[0]->eoe(), c.marker);
    EXPECT_EQ(board->elements().size(), c.keptHere + 2);
    deliverPieces(*peer);
    EXPECT_EQ(peer->elements().size(), c.keptThere + 2);
  }
}

TEST_F(TransferTest, StatusDecidesWhatIsLoaded) {
  auto deleted = text(1, 3), unset = text(2, 3), group = makeGroup({text(3, 3), makeGroup({text(4, 3)})});
  deleted->status = TLKWhiteboardElementStatusDeleted;
  unset->status = 0;
  // From 100 the ids go: 101 to the formerly unset text, 102 to the group, 103 to its text and 104
  // to the inner group's text, leaving the counter at 105; the deleted text is skipped with a
  // warning.
  board->setCurrentEid(100);
  ASSERT_TRUE(board->loadElements(storeDict({deleted, unset, group}), 1));
  EXPECT_TRUE(
      warned("wb: element status is invalid copy, dont needed here, its error of who created the file"));
  ASSERT_EQ(board->elements().size(), 2u);
  EXPECT_EQ(at(0).status, TLKWhiteboardElementStatusNormal);
  EXPECT_EQ(at(0).eid, 101);
  // The group's members get the next ids, depth first; a member group keeps its own.
  const auto& members = *at(1).subElements;
  EXPECT_EQ(at(1).eid, 102);
  EXPECT_EQ(members[0]->eid, 103);
  EXPECT_EQ(members[0]->uid, kMe);
  EXPECT_EQ((*members[1]->subElements)[0]->eid, 104);
  EXPECT_EQ(board->currentEid(), 105);

  // Resetting ids is only for groups; a plain text gets a warning.
  board->resetAllIdForCombinationElement(*text(5, 1));
  EXPECT_TRUE(warned("wb: cannot reset id for not combination element"));
}

// A piece of a push as a member would send it.
std::shared_ptr<TLKWhiteboardCommand> piece(int32_t eoe, const std::vector<ElementPtr>& elements,
                                            TLKLogger& logger) {
  // Packs the elements' group forms and keeps only the first packed buffer; the sizes are set
  // around the gzip step so os is the raw size and zs the compressed one, as the receiver checks
  // them.
  std::vector<Bytes> forms;
  for (const auto& e : elements) forms.push_back(*e->toGroupElementData(logger));
  const Bytes raw = TLKPackSyncItems(forms).at(0);
  auto c = TLKWhiteboardCommandBuilder{1767225600000, 0, 200}.make(TLKWhiteboardCommandTypeGroupElements);
  c->dict()["ge"] = true;
  c->dict()["os"] = raw.size();
  c->data = *pxGzippedData(raw);
  c->dict()["zs"] = c->data->size();
  c->setEoe(eoe);
  return c;
}

TEST_F(TransferTest, AReceivedOwnElementRaisesTheNextId) {
  auto mine = text(57, 3);
  mine->uid = kMe;
  // A received element owned by kMe with eid 57 must push the local counter past 57, so the next
  // element drawn here cannot reuse that id.
  board->receiveCommand(piece(-2, {mine}, logger));
  ASSERT_EQ(board->elements().size(), 1u);
  EXPECT_GE(board->currentEid(), 58);
}

TEST_F(TransferTest, DamagedOrStrayPiecesAreRefusedWhole) {
  // Swaps in raw bytes and recomputes zs and os, so only the content is damaged and the size
  // checks pass.
  const auto withRaw = [&](int32_t eoe, const Bytes& raw) {
    auto c = piece(eoe, {text(1, 2)}, logger);
    c->data = *pxGzippedData(raw);
    c->dict()["zs"] = c->data->size();
    c->dict()["os"] = raw.size();
    return c;
  };
  // tooLong adds one to a framing byte, so the item claims one byte more than the piece holds;
  // trailing leaves a stray byte after the last item; garbage is a well-framed item that is not an
  // element.
  Bytes tooLong;
  TLKAppendSyncItem(tooLong, *text(1, 2)->toGroupElementData(logger));
  tooLong[3] += 1;
  Bytes trailing;
  TLKAppendSyncItem(trailing, *text(1, 2)->toGroupElementData(logger));
  trailing.push_back(0);
  Bytes garbage;
  TLKAppendSyncItem(garbage, Bytes{0xFF});
  // The next four each break one header field or the payload; notGzip keeps zs equal to its 3
  // bytes, so only gunzipping fails.
  auto wrongZs = piece(-2, {text(1, 2)}, logger);
  wrongZs->dict()["zs"] = 3;
  auto wrongOs = piece(-2, {text(1, 2)}, logger);
  wrongOs->dict()["os"] = 3;
  auto notGzip = piece(-2, {text(1, 2)}, logger);
  notGzip->data = Bytes{1, 2, 3};
  notGzip->dict()["zs"] = 3;
  auto geFalse = piece(-2, {text(1, 2)}, logger);
  geFalse->dict()["ge"] = false;

  struct Case {
    const char* name;
    std::vector<std::shared_ptr<TLKWhiteboardCommand>> pieces;  // the last one is refused
    const char* warning;
  } cases[] = {
      {"ge false", {geFalse}, "wb: received groupElements command but with ge = false"},
      {"payload cut", {wrongZs}, "wb: received groupElements command with incorrect zipped data length:"},
      {"size that does not add up",
       {wrongOs},
       "wb: received groupElements command with incorrect data length:"},
      {"not gzip", {notGzip}, "wb: failed to gunzip data for groupElements"},
      {"item longer than the piece", {withRaw(-2, tooLong)}, "wb: incorrect len for group element"},
      {"bytes after the last item", {withRaw(-2, trailing)}, "wb: incorrect len for group element"},
      {"item not an element", {withRaw(-2, garbage)}, "wb: incorrect data for group element, "},
      {"middle piece first",
       {piece(0, {text(2, 2)}, logger)},
       "wb: refused groupElements piece from:200 without its first piece"},
      {"last piece first",
       {piece(1, {text(2, 2)}, logger)},
       "wb: refused groupElements piece from:200 without its first piece"},
      {"after the last piece",
       {piece(-2, {text(2, 2)}, logger), piece(1, {text(3, 2)}, logger), piece(1, {text(3, 2)}, logger)},
       "wb: refused groupElements piece from:200 without its first piece"},
      {"duplicated piece",
       {piece(-2, {text(2, 2)}, logger), piece(0, {text(3, 2)}, logger), piece(0, {text(3, 2)}, logger)},
       "wb: refused groupElements piece from:200 received twice"},
      {"unknown eoe",
       {piece(5, {text(2, 2)}, logger)},
       "wb: refused groupElements piece from:200 with unknown eoe:5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    log.clear();
    // Every piece but the last is delivered first, so stray-piece cases meet an open or closed
    // push; e.g. in -2, 1, 1 the second 1 comes after the push closed and is refused as lacking
    // its first piece. The last piece must leave the board unchanged and warn exactly once.
    for (size_t i = 0; i + 1 < c.pieces.size(); ++i) board->receiveCommand(arriving(*c.pieces[i], kPeer));
    const std::string before = groupForms(*board);
    board->receiveCommand(arriving(*c.pieces.back(), kPeer));
    EXPECT_EQ(groupForms(*board), before);
    EXPECT_EQ(log.countStarting(TLKLogLevelWarning, c.warning), 1u);
  }
}

TEST_F(TransferTest, TheArchiveRestoresTheWholeStateWithGroupsAndStacks) {
  stroke(kPeer, 1);
  stroke(kOther, 2);
  stroke(kMe, 9);
  // kPeer combines strokes 1 and 2 into 3; undo, redo, undo leaves the combine undone with both an
  // undo and a redo pending, so the archive must carry both stacks.
  board->receiveCommand(from(kPeer).combine(3, ui::Rect::make(0, 0, 1, 1),
                                            {{1, kPeer, at(0).timestamp}, {2, kOther, at(1).timestamp}}));
  board->undo();
  board->redo();
  board->undo();
  const Bytes archive = board->dataToSave();
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "wb: dataToSave:"), 1u);

  // The peer takes kMe's uid, so it restores as the same user, and its counter comes back as 10,
  // one past kMe's stroke 9.
  peer->setUid(kMe);
  peer->restoreFromData(archive);
  EXPECT_EQ(peer->syncBoardData(), board->syncBoardData());
  EXPECT_EQ(groupForms(*peer), groupForms(*board));
  EXPECT_TRUE(peer->canUndo());
  EXPECT_TRUE(peer->canRedo());
  EXPECT_EQ(peer->currentEid(), 10);
  // Undo and redo go on from the restored stacks as they would have on the saved board.
  ASSERT_TRUE(peer->redo());
  ASSERT_TRUE(board->redo());
  EXPECT_EQ(peer->syncBoardData(), board->syncBoardData());

  const std::string before = groupForms(*peer);
  // Neither input is an archive; both must leave the restored board as it was.
  peer->restoreFromData(Bytes{'[', '1', ']'});
  peer->restoreFromData(Bytes{0xFF, 0x00});
  EXPECT_EQ(groupForms(*peer), before);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "wb: restoreFromData refused data that is not an archive"));
}

}  // namespace
}  // namespace tlk::test
