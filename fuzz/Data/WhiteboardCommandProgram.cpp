/*
 * Builds one command from the input: each call reads bytes from r in a fixed order, so the same
 * bytes always give the same command, and a read past the end yields 0, which picks case 0 with an
 * empty raw span.
 */
#include "Data/WhiteboardCommandProgram.h"

#include <memory>

#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"

namespace tlk::fuzz {

using Piece = TLKWhiteboardCommandBuilder::Piece;

namespace {

// Only the first five are reached, through r.byte() % 5 in the stroke case.
const int32_t kTypes[] = {1, 2, 10, 20, 32, 100, 110, 200, 77};

// Braced initialisation reads the three bytes left to right, so the order of the fields fixes
// which byte goes where.
TLKWhiteboardVersionRef ref(FuzzInput& r) {
  // Small ranges so that commands meet each other's elements; 15 is a version from the future.
  return {r.byte() % 6, 1 + r.byte() % 3, kT0 + r.byte() % 16};
}

std::vector<TLKWhiteboardVersionRef> refs(FuzzInput& r) {
  // Zero to three refs; an exhausted input gives an empty list.
  std::vector<TLKWhiteboardVersionRef> out(r.byte() % 4);
  for (auto& e : out) e = ref(r);
  return out;
}

}  // namespace

std::vector<uint8_t> nextWhiteboardCommand(FuzzInput& r, TLKLogger& logger) {
  const TLKWhiteboardCommandBuilder b{kT0 + r.byte() % 16, 1, 1 + r.byte() % 3};
  const uint8_t kind = r.byte();
  std::shared_ptr<TLKWhiteboardCommand> c;
  switch (kind % 16) {
    case 0: {  // raw wire bytes, malformed or not
      auto raw = r.take(r.byte());
      return {raw.begin(), raw.end()};
    }
    case 1:
    case 2: {
      // Now and then more points than a local stroke keeps (1024); most strokes are short, as drawn.
      std::vector<ui::Point> pts(r.byte() % 8 ? r.byte() % 64 : r.byte() * 5u);
      for (size_t i = 0; i < pts.size(); ++i) pts[i] = {i * 0.001, r.byte() * 0.01};
      const Piece piece = static_cast<Piece>(r.byte() % 4);
      c = b.strokePiece(kTypes[r.byte() % 5], r.byte() % 6, 0xFF00FF00, 3, ui::Rect::make(0, 0, 0.1, 0.1),
                        pts, piece, kT0 + r.byte() % 16);
      break;
    }
    case 3:
      c = b.textPiece(r.byte() % 6, 1, 10, {}, "ab", r.byte() % 2, static_cast<Piece>(r.byte() % 4),
                      kT0 + r.byte() % 16);
      break;
    case 4:
      c = b.picture(r.byte() % 6, ui::Rect::make(0, 0, 0.2, 0.2), {1, 2, 3});
      break;
    case 5:
      c = b.editBegan(refs(r));
      break;
    case 6: {
      std::vector<TLKWhiteboardMovedEntry> moved;
      for (const auto& e : refs(r))
        moved.push_back({e.euid, e.eid, ui::Point{0.1, 0.1}, std::nullopt, false});
      // When the first byte is odd the time byte is not read, which shifts every later read.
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
      c = b.rotate(refs(r), ui::AffineTransform::rotation(0.5));
      break;
    case 11:
      // Groups of groups nest as deep as the input likes.
      c = b.combine(r.byte() % 6, ui::Rect::make(0, 0, 1, 1), refs(r));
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
      // The undo or redo bytes are read even when reset replaces that command.
      if (r.byte() % 8 == 0) c = b.reset();
  }
  // A command that fails to serialise yields an empty vector.
  return c->toData(logger).value_or(std::vector<uint8_t>{});
}

}  // namespace tlk::fuzz
