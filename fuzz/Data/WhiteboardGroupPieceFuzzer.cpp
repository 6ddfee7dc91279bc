// Feeds a board the two kinds of length-prefixed item lists that arrive whole: `GroupElements`
// pieces of a push and the board data of a "syncAll" answer. The items start as real element forms
// and are then damaged as the input says (bytes changed, cut, appended; counts and sizes wrong;
// pieces out of order). A refused piece or answer must leave the board exactly as it was.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Data/TLKWhiteboardSyncData.h"
#include "Data/WhiteboardSnapshot.h"
#include "FuzzInput.h"
#include "Runtime/Dict.h"
#include "Runtime/SimRuntime.h"
#include "Transport/TLKGzip.h"
#include "Transport/TLKLog.h"

namespace {

using Bytes = std::vector<uint8_t>;

using tlk::fuzz::FuzzInput;

constexpr int64_t kPeer = 2;

std::shared_ptr<tlk::TLKWhiteboardElement> sample(FuzzInput& r) {
  auto e = std::make_shared<tlk::TLKWhiteboardElement>();
  const int32_t types[] = {1, 2, 10, 32, 100, 200};
  e->type = types[r.byte() % 6];
  e->status = 1;
  e->eid = r.byte();
  e->uid = 1 + r.byte() % 3;
  e->rect = tlk::ui::Rect::make(0.1, 0.1, 0.2, 0.2);
  e->data = std::make_shared<Bytes>(r.byte() % 64, r.byte());
  if (e->type == 200) {
    e->data.reset();
    e->subElements = std::make_shared<tlk::TLKWhiteboardElement::ElementList>();
    e->subElements->push_back(std::make_shared<tlk::TLKWhiteboardElement>(*e));
    e->subElements->back()->type = 1;
    e->subElements->back()->subElements.reset();
  }
  return e;
}

// Damages the item list as the input says.
void damage(FuzzInput& r, Bytes& raw) {
  for (int n = r.byte() % 4; n > 0 && !raw.empty(); --n) {
    const size_t at = r.word() % raw.size();
    switch (r.byte() % 4) {
      case 0:
        raw[at] ^= static_cast<uint8_t>(1 + r.byte());
        break;
      case 1:
        raw.resize(at);
        break;
      case 2:
        raw.insert(raw.begin() + static_cast<std::ptrdiff_t>(at), r.byte());
        break;
      default:
        break;  // left whole
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tlk::TLKLogger logger;
  logger.setMaxLevel(tlk::TLKLogLevelWarning);  // refusals are warnings and errors; the rest is not read
  tlk::SimRuntime rt{tlk::SimRuntime::Options{}};
  auto board = tlk::TLKWhiteboard::create({.runtime = &rt, .logger = &logger}, 1);
  board->setUid(1);
  bool refused = false;
  const auto token = logger.addSink([&](const tlk::TLKLogLine& line) {
    for (const char* refusal :
         {"wb: refused", "wb: incorrect", "wb: failed to gunzip", "wb: unknown sync data",
          "wb: received groupElements command with incorrect", "wb: received groupElements command but"}) {
      if (line.text.rfind(refusal, 0) == 0) refused = true;
    }
  });
  FuzzInput r(data, size);
  board->setElements({sample(r), sample(r)});
  for (int round = 0; r.more() && round < 16; ++round) {
    const bool answer = r.byte() % 2;
    std::vector<Bytes> items;
    for (int n = r.byte() % 5; n > 0; --n) items.push_back(*sample(r)->toGroupElementData(logger));
    Bytes raw;
    if (answer) {
      // Board data: elements, then an empty stack section.
      tlk::TLKAppendSyncSectionHeader(raw, 1, static_cast<uint32_t>(items.size()) + r.byte() % 2);
      for (const auto& item : items) tlk::TLKAppendSyncItem(raw, item);
      tlk::TLKAppendSyncSectionHeader(raw, 2 + r.byte() % 3, 0);
    } else {
      const auto pieces = tlk::TLKPackSyncItems(items);
      if (!pieces.empty()) raw = pieces[0];
    }
    damage(r, raw);
    const tlk::TLKWhiteboardCommandBuilder b{1767225600000 + round, 1, kPeer};
    auto c =
        b.make(answer ? tlk::TLKWhiteboardCommandTypeSyncReply : tlk::TLKWhiteboardCommandTypeGroupElements);
    c->data = *tlk::pxGzippedData(raw);
    if (answer) {
      c->dict()["op"] = "syncAll";
      if (r.byte() % 2) board->syncFromUid(kPeer);
    } else {
      const int32_t eoes[] = {-2, -3, 0, 1, 7};
      c->dict()["ge"] = r.byte() % 8 != 0;
      c->setEoe(eoes[r.byte() % 5]);
      if (r.byte() % 4) c->dict()["os"] = raw.size() + r.byte() % 2;
      if (r.byte() % 4) c->dict()["zs"] = c->data->size() + r.byte() % 2;
    }
    if (r.byte() % 8 == 0) c->data->resize(c->data->size() / 2);
    // Through the wire form, with the transport's sender, as the data engine hands it over.
    auto arriving = tlk::TLKWhiteboardCommand::initWithData(*c->toData(logger), logger);
    if (!arriving) continue;
    arriving->setUid(kPeer);
    const std::string before = tlk::test::WhiteboardSnapshot(*board);
    refused = false;
    board->receiveCommand(arriving);
    if (refused && tlk::test::WhiteboardSnapshot(*board) != before) std::abort();
  }
  rt.advance(20000);
  logger.removeSink(token);
  return 0;
}
