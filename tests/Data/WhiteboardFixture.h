#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Data/TLKWhiteboardDelegate.h"
#include "Data/TLKWhiteboardDisplay.h"
#include "Runtime/SimRuntime.h"
#include "Support/LogCapture.h"

namespace tlk::test {

// Records what processing asks of the display.
class RecordingDisplay : public TLKWhiteboardDisplay {
 public:
  void redrawCacheForDirtyRect(const ui::Rect& r) override { cacheRedraws.push_back(r); }
  void redrawAll() override { ++redrawAlls; }
  void drawCell() override { ++drawCells; }
  void drawCellInRect(const ui::Rect& r) override { cellRefreshes.push_back(r); }
  void drawCellInChanging(const ui::Rect& r) override { changingRefreshes.push_back(r); }
  void drawToCacheForElement(const TLKWhiteboardElement& e) override { cachedElements.push_back(e.eid); }
  void updatePopMenu() override { ++popMenuUpdates; }
  void hidePopMenu() override { ++popMenuHides; }
  void scrollTo(ui::Point offset, bool animated) override { scrolls.push_back({offset, animated}); }

  struct Scroll {
    ui::Point offset;
    bool animated;
  };
  std::vector<ui::Rect> cacheRedraws, cellRefreshes, changingRefreshes;
  std::vector<int32_t> cachedElements;
  std::vector<Scroll> scrolls;
  int redrawAlls = 0, drawCells = 0, popMenuUpdates = 0, popMenuHides = 0;
};

// Keeps what the board sends, in wire form and back, as a peer would get it.
class SentCommands : public TLKWhiteboardDelegate {
 public:
  explicit SentCommands(TLKLogger& logger) : logger_(logger) {}
  void sendCommand(TLKWhiteboardBoard&, const TLKWhiteboardCommand& c) override {
    broadcast.push_back(copy(c));
  }
  void sendCommand(TLKWhiteboardBoard&, const TLKWhiteboardCommand& c, int64_t to) override {
    unicast.push_back({copy(c), to});
  }
  std::vector<std::shared_ptr<TLKWhiteboardCommand>> broadcast;
  std::vector<std::pair<std::shared_ptr<TLKWhiteboardCommand>, int64_t>> unicast;

 private:
  std::shared_ptr<TLKWhiteboardCommand> copy(const TLKWhiteboardCommand& c) {
    return TLKWhiteboardCommand::initWithData(*c.toData(logger_), logger_);
  }
  TLKLogger& logger_;
};

// One board of view width 200 owned by member kMe; commands from peers are built with distinct,
// increasing timestamps and given to the board as the data engine would.
class WhiteboardTest : public ::testing::Test {
 protected:
  using Ref = TLKWhiteboardVersionRef;
  using Piece = TLKWhiteboardCommandBuilder::Piece;
  static constexpr int64_t kMe = 100, kPeer = 200, kOther = 300;

  void SetUp() override {
    board = TLKWhiteboard::create({.runtime = &rt, .logger = &logger, .viewWidth = 200});
    board->setUid(kMe);
    board->setDisplay(display);
    board->setDelegate(sent);
  }

  TLKWhiteboardCommandBuilder from(int64_t uid) { return {++clockMs, 1, uid}; }
  std::shared_ptr<TLKWhiteboardCommand> receive(std::shared_ptr<TLKWhiteboardCommand> c) {
    board->receiveCommand(c);
    return c;
  }
  // A finished two-piece doodle of `uid`; returns its timestamp.
  int64_t stroke(int64_t uid, int32_t eid, ui::Point at = {0.1, 0.1}) {
    const ui::Point pts[] = {at, at + ui::Point{0.05, 0.02}};
    auto first = receive(from(uid).strokePiece(1, eid, 0xFF0000FF, 3, ui::Rect::make(at.x, at.y, 0.05, 0.02),
                                               pts, Piece::First));
    receive(from(uid).strokePiece(1, eid, 0xFF0000FF, 3, ui::Rect::make(at.x, at.y, 0.05, 0.02), {},
                                  Piece::Last, first->timestamp()));
    return first->timestamp();
  }
  // A command as the data engine hands it over: read from its wire form, with the transport's sender.
  std::shared_ptr<TLKWhiteboardCommand> arriving(const TLKWhiteboardCommand& c, int64_t sender) {
    auto copy = TLKWhiteboardCommand::initWithData(*c.toData(logger), logger);
    copy->setUid(sender);
    return copy;
  }
  const TLKWhiteboardElement& at(size_t i) const { return *board->elements()[i]; }
  // "eid:status" of every version, in stacking order.
  std::string list() const {
    std::string out;
    for (const auto& e : board->elements()) {
      out += (out.empty() ? "" : " ") + std::to_string(e->eid) + ":" + std::to_string(e->status);
    }
    return out;
  }
  bool warned(const std::string& text) const { return log.has(TLKLogLevelWarning, text); }

  SimRuntime rt{SimRuntime::Options{}};
  TLKLogger logger;
  LogCapture log{logger};
  int64_t clockMs = 1767225600000;
  std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
  std::shared_ptr<SentCommands> sent = std::make_shared<SentCommands>(logger);
  std::shared_ptr<TLKWhiteboard> board;
};

}  // namespace tlk::test
