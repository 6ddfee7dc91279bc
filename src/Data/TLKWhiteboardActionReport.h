#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tlk {

class TLKLogger;
class TLKWhiteboard;
class TLKWhiteboardCommand;
class TLKWhiteboardElement;

// One counted action of the board.
struct TLKWhiteboardActionReportInfo {
  int32_t actionType = 0;
  // The element type of a counted stroke or text; 0 otherwise.
  int32_t elementType = 0;
  // The only member a command went to; 0 for everybody, a received command or a local action.
  int64_t to = 0;
  // The command's uid; 0 for a local action.
  int64_t from = 0;

  static TLKWhiteboardActionReportInfo create(int32_t actionType) { return {actionType, 0, 0, 0}; }
};

class TLKWhiteboardActionReportDelegate {
 public:
  virtual ~TLKWhiteboardActionReportDelegate() = default;
  virtual void actionReport(TLKWhiteboard* /*whiteboard*/, const TLKWhiteboardActionReportInfo& /*info*/) {}
};

// Turns the board's traffic into numbered actions for the application. Streams of commands (the
// pieces of a stroke, the steps of a move or a scroll) count once when they start, go on and end:
// the last counted type of each member is kept for that.
class TLKWhiteboardActionReport {
 public:
  enum ActionType : int32_t {
    kStrokeStart = 1,
    kStrokeContinue = 2,
    kStrokeEnd = 3,
    kStrokeCancel = 4,
    kSelected = 5,
    kUnselected = 6,
    kEditBegan = 7,
    kMoved = 8,
    kEditEnd = 9,
    kEditOther = 10,
    kResizeStart = 11,
    kResizeContinue = 12,
    kScrollStart = 13,
    kScrollContinue = 14,
    kScrollEnd = 15,
    kPicture = 16,
    kErase = 17,
    kUndo = 18,
    kRedo = 19,
    kStored = 20,
    kLoaded = 21,
    kLock = 22,
    kUnlock = 23,
    kToFront = 24,
    kToBack = 25,
    kReset = 26,
    kSyncAllRequest = 27,
    kSyncDataRequest = 28,
    kSyncAllReply = 29,
    kSyncDataReply = 30,
    kRotate = 31,
    kCombine = 32,
    kDecombine = 33,
    kCopy = 34,
    kPaste = 35,
  };

  TLKWhiteboardActionReport() = default;
  // Warnings go to `logger` when one is given.
  explicit TLKWhiteboardActionReport(TLKLogger* logger) : logger_(logger) {}
  virtual ~TLKWhiteboardActionReport() = default;

  // Every command sent or received; `to` is the target of a unicast, else 0.
  virtual void handleCommnd(const TLKWhiteboardCommand& command, int64_t to);
  virtual void handleLocalAction(int32_t type);
  // The local selection, each time the page cells are refreshed.
  virtual void checkElementSelectOrUnSelect(
      const std::vector<std::shared_ptr<TLKWhiteboardElement>>& selected);

  void setDelegate(std::weak_ptr<TLKWhiteboardActionReportDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  void setWhiteboard(std::weak_ptr<TLKWhiteboard> whiteboard) { whiteboard_ = std::move(whiteboard); }
  void setLogger(TLKLogger* logger) { logger_ = logger; }
  const std::map<int64_t, int32_t>& lastTypes() const { return lastTypes_; }

 private:
  // The type to report for `command` (0 for none), updating the sender's last type.
  int32_t classify(const TLKWhiteboardCommand& command, int32_t& elementType);
  int32_t classifyCreate(const TLKWhiteboardCommand& command, int32_t& last, int32_t& elementType);
  static int32_t classifyScroll(const TLKWhiteboardCommand& command, int32_t& last);
  static int32_t classifyEdit(const TLKWhiteboardCommand& command, int32_t& last);
  void report(const TLKWhiteboardActionReportInfo& info);

  std::map<int64_t, int32_t> lastTypes_;
  std::vector<std::shared_ptr<TLKWhiteboardElement>> lastSelectElements_;
  std::weak_ptr<TLKWhiteboardActionReportDelegate> delegate_;
  std::weak_ptr<TLKWhiteboard> whiteboard_;
  TLKLogger* logger_ = nullptr;
};

}  // namespace tlk
