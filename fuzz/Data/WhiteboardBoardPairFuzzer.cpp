// Feeds one command sequence derived from the input, in the same order, to two boards and checks
// that they stay byte-equal: processing depends on the commands and their order alone, whatever
// the commands name (unknown elements, future versions, reused ids, huge point lists, deep groups).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Data/WhiteboardSnapshot.h"
#include "Runtime/SimRuntime.h"
#include "Transport/TLKLog.h"

namespace {

using tlk::TLKWhiteboardCommandBuilder;
using Piece = TLKWhiteboardCommandBuilder::Piece;

// Reads values from the input; 0 once it runs out.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  bool more() const { return pos_ < in_.size(); }
  uint8_t byte() { return more() ? in_[pos_++] : 0; }
  std::span<const uint8_t> take(size_t n) {
    n = std::min(n, in_.size() - pos_);
    auto out = in_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

constexpr int64_t kT0 = 1767225600000;
const int32_t kTypes[] = {1, 2, 10, 20, 32, 100, 110, 200, 77};

tlk::TLKWhiteboardVersionRef ref(Reader& r) {
  // Small ranges so that commands meet each other's elements; 15 is a version from the future.
  return {r.byte() % 6, 1 + r.byte() % 3, kT0 + r.byte() % 16};
}

std::vector<tlk::TLKWhiteboardVersionRef> refs(Reader& r) {
  std::vector<tlk::TLKWhiteboardVersionRef> out(r.byte() % 4);
  for (auto& e : out) e = ref(r);
  return out;
}

// One command from the input, in wire form as a peer would send it.
std::vector<uint8_t> nextCommand(Reader& r, tlk::TLKLogger& logger) {
  const TLKWhiteboardCommandBuilder b{kT0 + r.byte() % 16, 1, 1 + r.byte() % 3};
  const uint8_t kind = r.byte();
  std::shared_ptr<tlk::TLKWhiteboardCommand> c;
  switch (kind % 16) {
    case 0: {  // raw wire bytes, malformed or not
      auto raw = r.take(r.byte());
      return {raw.begin(), raw.end()};
    }
    case 1:
    case 2: {
      // Up to a few thousand points: large lists take the same path as small ones.
      std::vector<tlk::ui::Point> pts(r.byte() % 2 ? r.byte() : r.byte() * 16u);
      for (size_t i = 0; i < pts.size(); ++i) pts[i] = {i * 0.001, r.byte() * 0.01};
      const Piece piece = static_cast<Piece>(r.byte() % 4);
      c = b.strokePiece(kTypes[r.byte() % 5], r.byte() % 6, 0xFF00FF00, 3,
                        tlk::ui::Rect::make(0, 0, 0.1, 0.1), pts, piece, kT0 + r.byte() % 16);
      break;
    }
    case 3:
      c = b.textPiece(r.byte() % 6, 1, 10, {}, "ab", r.byte() % 2, static_cast<Piece>(r.byte() % 4),
                      kT0 + r.byte() % 16);
      break;
    case 4:
      c = b.picture(r.byte() % 6, tlk::ui::Rect::make(0, 0, 0.2, 0.2), {1, 2, 3});
      break;
    case 5:
      c = b.editBegan(refs(r));
      break;
    case 6: {
      std::vector<tlk::TLKWhiteboardMovedEntry> moved;
      for (const auto& e : refs(r))
        moved.push_back({e.euid, e.eid, tlk::ui::Point{0.1, 0.1}, std::nullopt, false});
      c = b.editMove(r.byte() % 2 ? 0 : kT0 + r.byte() % 16, moved);
      break;
    }
    case 7:
      c = b.editEnd(kT0 + r.byte() % 16, r.byte() % 2);
      break;
    case 8:
      c = b.lock(refs(r), r.byte() % 2);
      break;
    case 9:
      c = b.restack(refs(r), r.byte() % 2);
      break;
    case 10:
      c = b.rotate(refs(r), tlk::ui::AffineTransform::rotation(0.5));
      break;
    case 11:
      // Groups of groups nest as deep as the input likes.
      c = b.combine(r.byte() % 6, tlk::ui::Rect::make(0, 0, 1, 1), refs(r));
      break;
    case 12:
      c = b.decombine(0, {}, refs(r));
      break;
    case 13:
      c = b.paste(r.byte() % 6, {}, refs(r), 0.01);
      break;
    case 14:
      c = b.erase(refs(r));
      break;
    default:
      c = (r.byte() % 2 ? b.undo(1 + r.byte() % 3, kT0 + r.byte() % 16)
                        : b.redo(1 + r.byte() % 3, kT0 + r.byte() % 16));
      if (r.byte() % 8 == 0) c = b.reset();
  }
  return c->toData(logger).value_or(std::vector<uint8_t>{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tlk::TLKLogger logger;
  tlk::SimRuntime rt{tlk::SimRuntime::Options{}};
  auto one = tlk::TLKWhiteboard::create({.runtime = &rt, .logger = &logger}, 1);
  auto two = tlk::TLKWhiteboard::create({.runtime = &rt, .logger = &logger}, 1);
  Reader r({data, size});
  for (int n = 0; r.more() && n < 400; ++n) {
    const int64_t sender = 1 + r.byte() % 3;
    const auto wire = nextCommand(r, logger);
    for (auto& board : {one, two}) {
      // The data engine's way: parse, then the transport's sender uid.
      auto c = tlk::TLKWhiteboardCommand::initWithData(wire, logger);
      if (!c) continue;
      c->setUid(sender);
      board->receiveCommand(c);
    }
    if (r.byte() % 16 == 0) {
      one->undo();
      two->undo();
    }
  }
  rt.advance(1000);
  if (tlk::test::WhiteboardSnapshot(*one) != tlk::test::WhiteboardSnapshot(*two)) std::abort();
  return 0;
}
