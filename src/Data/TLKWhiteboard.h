#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Data/TLKWhiteboardBoard.h"
#include "Data/TLKWhiteboardCollaborators.h"
#include "Data/TLKWhiteboardCommandKeys.h"
#include "Data/TLKWhiteboardElementList.h"
#include "Data/TLKWhiteboardStoreFile.h"
#include "Data/TLKWhiteboardViews.h"
#include "Platform/UI/Touch.h"

namespace tlk {

class RandomSource;
class TLKDataEngine;
class TLKWhiteboardAppDelegate;
class TLKWhiteboardDisplay;
class TLKWhiteboardElementPopMenusProtocol;
struct TLKWhiteboardCommandBuilder;
class Queue;

// The shared board's document model: the ordered element versions, how peers' commands change them,
// how the board's own commands go out, and the shared undo and redo stacks. Every member applies the
// same commands in the same order to the same list and ends with the same elements; elements are
// named by creator uid, element id and version timestamp, never by position.
//
// Main queue only, like everything on the board.
class TLKWhiteboard final : public TLKWhiteboardBoard, public std::enable_shared_from_this<TLKWhiteboard> {
 public:
  using ElementPtr = std::shared_ptr<TLKWhiteboardElement>;
  using CommandPtr = std::shared_ptr<TLKWhiteboardCommand>;

  struct Config {
    Runtime* runtime = nullptr;
    TLKLogger* logger = nullptr;
    // Where the board registers when its id is set; none leaves it unregistered.
    std::weak_ptr<TLKDataEngine> dataEngine;
    std::filesystem::path tmpPath;
    double viewWidth = 1;
    double screenScale = 1;
    // Appended to a store file's JSON before its digest; files load only where it is the same.
    std::string storeCheckString = kTLKDefaultStoreCheckString;
  };

  static constexpr int32_t kDefaultMaxUndoSteps = 100;
  // Laser pointer moves are spaced this far apart.
  static constexpr double kLaserStepSeconds = 0.015;
  // Load modes: the whole board, the local member's elements, or none replaced (added to).
  static constexpr int32_t kLoadModeReplaceAll = 3;
  static constexpr int32_t kLoadModeReplaceOwn = 2;

  static std::shared_ptr<TLKWhiteboard> create(Config config);
  // A board with its id set (and so registered).
  static std::shared_ptr<TLKWhiteboard> create(Config config, int32_t wbid);
  ~TLKWhiteboard() override;

  // --- Processing ---
  void receiveCommand(CommandPtr command) override;
  void sendCommand(const CommandPtr& command);
  void sendCommand(const CommandPtr& command, int64_t to);
  // Leaves only the newest of several active versions of (uid, eid); returns the area to redraw.
  ui::Rect checkConflictForEid(int32_t eid, int64_t uid);
  void memberLeaved(int64_t uid);
  void setWbid(int32_t wbid);
  std::string nickNameOfUid(int64_t uid) override;

  // --- Synchronisation and whole-board transfer (TLKWhiteboardSync.cpp, TLKWhiteboardGroupTransfer.cpp,
  // TLKWhiteboardArchive.cpp) ---
  // Asks `uid` for its whole board, and again after 1, 3, 6 and 10 s until an answer arrives.
  void syncFromUid(int64_t uid);
  void processSyncRequest(const CommandPtr& command);
  void processSyncReply(const CommandPtr& command);
  void processGroupElements(const CommandPtr& command);
  // The picture (uid, eid) inside `group`, depth first; with `clearCache` every group on the way
  // drops its cached picture.
  static TLKWhiteboardElement* findSubImageElementForEid(int32_t eid, int64_t uid,
                                                         TLKWhiteboardElement& group, bool clearCache);
  // Replaces, or adds to, the board from a store file or a {"Whiteboard": {"Element": [...]}}
  // dictionary and pushes the loaded elements to everybody; false when the input is refused.
  bool loadElements(std::span<const uint8_t> storeFile, int32_t loadMode);
  // Bytes would otherwise also convert to a dictionary.
  bool loadElements(const std::vector<uint8_t>& storeFile, int32_t loadMode) {
    return loadElements(std::span<const uint8_t>(storeFile), loadMode);
  }
  bool loadElements(const Dict& input, int32_t loadMode);
  // Store file bytes of the active elements; none when there is nothing to store.
  std::optional<std::vector<uint8_t>> elementsToStore();
  void resetAllIdForCombinationElement(TLKWhiteboardElement& group);
  // The whole state, stacks included, as a keyed archive, and back.
  std::vector<uint8_t> dataToSave();
  void restoreFromData(std::span<const uint8_t> archive);
  // The uncompressed board data a "syncAll" answer carries.
  std::vector<uint8_t> syncBoardData();
  int64_t syncUid() const { return syncUid_; }
  bool syncOk() const { return syncOk_; }
  int32_t currentEid() const { return currentEid_; }
  void setCurrentEid(int32_t eid) { currentEid_ = eid; }

  // --- Undo and redo ---
  CommandPtr pushCommandToStack(const CommandPtr& command);
  CommandPtr popCommandFromStack(const TLKWhiteboardCommand* undoCommand);
  CommandPtr popCommandFromRedoStack(const TLKWhiteboardCommand* redoCommand);
  CommandPtr performUndo(const TLKWhiteboardCommand* undoCommand);
  CommandPtr performRedo(const TLKWhiteboardCommand* redoCommand);
  bool undo();
  bool redo();
  void receiveUndo(const TLKWhiteboardCommand& command) { performUndo(&command); }
  void receiveRedo(const TLKWhiteboardCommand& command) { performRedo(&command); }
  void reset();
  void receiveReset() { performReset(); }
  void performReset();

  // --- Geometry (W the view width, O the scroll offset) ---
  ui::Point toSelfPoint(ui::Point p) const { return p + contentOffset_; }
  ui::Point toScreenPoint(ui::Point p) const { return p - contentOffset_; }
  ui::Point normPoint(ui::Point p) const { return (p + contentOffset_) * (1 / viewWidth_); }
  ui::Point normPointScreen(ui::Point p) const { return p * (1 / viewWidth_); }
  ui::Point unNormPoint(ui::Point p) const override { return p * viewWidth_; }
  ui::Rect normRect(const ui::Rect& r) const;
  ui::Rect unNormRect(const ui::Rect& r) const override { return r.scaled(viewWidth_); }
  ui::Rect unNormRect(const ui::Rect& r, double base) const { return r.scaled(base); }
  static ui::Rect rectOfPoint(ui::Point a, ui::Point b);
  static ui::Rect circleRectOfPoint(ui::Point a, ui::Point b);
  double lineWidthOfSize(int32_t size) const override;
  double textSizeOfSize(int32_t size) const override { return viewWidth_ * size / 1000; }
  void setViewWidth(double width) { viewWidth_ = width; }
  double viewWidth() const { return viewWidth_; }
  void setContentOffset(ui::Point offset) { contentOffset_ = offset; }
  ui::Point contentOffset() const { return contentOffset_; }

  // --- State ---
  int32_t wbid() const override { return wbid_; }
  int64_t uid() const { return uid_; }
  int64_t sessionId() const override { return sessionId_; }
  const TLKWhiteboardElementList& elements() const { return elements_; }
  // For synchronisation and tests: replaces the list.
  void setElements(std::vector<ElementPtr> elements) {
    elements_.assign(std::move(elements));
    mayHoldUndone_ = true;
  }
  const std::vector<ElementPtr>& peersActiveElements() const { return peersActiveElements_; }
  std::vector<ElementPtr>& mySelectedElements() { return mySelectedElements_; }
  ElementPtr& myActiveElement() { return myActiveElement_; }
  ElementPtr& currentTextElement() { return currentTextElement_; }
  TLKWhiteboardTextInputView& textInputView() { return textInputView_; }
  const std::vector<CommandPtr>& commands() const { return commands_; }
  const std::vector<CommandPtr>& redoCommands() const { return redoCommands_; }
  bool canUndo() const { return canUndo_; }
  bool canRedo() const { return canRedo_; }
  int32_t maxUndoSteps() const { return maxUndoSteps_; }
  void setMaxUndoSteps(int32_t steps) { maxUndoSteps_ = steps; }
  bool hasTextBeUndo() const { return hasTextBeUndo_; }
  void setHasTextBeUndo(bool v) { hasTextBeUndo_ = v; }
  const std::map<int64_t, std::shared_ptr<TLKWhiteboardPointerView>>& peersLaser() const {
    return peersLaser_;
  }
  void setLaserImage(std::shared_ptr<const ui::Image> image) { laserImage_ = std::move(image); }
  // Pictures a peer's "img" may name.
  void setNamedImage(const std::string& name, std::shared_ptr<const ui::Image> image);
  int64_t lastReceivedFromUid() const { return lastReceivedFromUid_; }
  bool enableSyncOffset() const { return enableSyncOffset_; }
  void setEnableSyncOffset(bool v) { enableSyncOffset_ = v; }
  int32_t userActivityTrackMode() const override { return userActivityTrackMode_; }
  void setUserActivityTrackMode(int32_t mode) { userActivityTrackMode_ = mode; }
  int32_t currentMode() const { return currentMode_; }
  double pageHeightRatio() const { return pageHeightRatio_; }
  void setPageHeightRatio(double r) { pageHeightRatio_ = r; }
  // Board 1 alone takes pinch gestures.
  bool hasPinchGestureRecognizer() const { return pinchGestureRecognizer_; }

  // --- Local editing (TLKWhiteboardTouches.cpp, TLKWhiteboardStrokeDrawing.cpp,
  // TLKWhiteboardEditTouches.cpp, TLKWhiteboardTextInput.cpp, TLKWhiteboardSelectionOps.cpp,
  // TLKWhiteboardPopMenu.cpp) ---
  static constexpr int32_t kModeDraw = 1;
  static constexpr int32_t kModeErase = 2;
  static constexpr int32_t kModeEdit = 10;
  static constexpr size_t kMaxBufPoints = 1024;
  // A stroke's pieces go out no more often than this.
  static constexpr double kPieceSeconds = 0.05;

  void touchesBegan(const ui::TouchSet& touches, const ui::TouchEvent& event = {});
  void touchesMoved(const ui::TouchSet& touches, const ui::TouchEvent& event = {});
  void touchesEnded(const ui::TouchSet& touches, const ui::TouchEvent& event = {});
  void touchesCancelled(const ui::TouchSet& touches, const ui::TouchEvent& event = {});
  void textViewDidBeginEditing();
  void textViewDidChange();
  void textViewDidEndEditing();
  void handlePanGesture(ui::PanGesture& pan);
  bool gestureRecognizerShouldBegin(const ui::PinchGesture& pinch);

  void setCurrentMode(int32_t mode);
  void setCurrentElementType(int32_t type);
  int32_t currentElementType() const { return currentElementType_; }
  int32_t pendingMode() const { return pendingMode_; }
  int32_t pendingElementType() const { return pendingElementType_; }
  uint32_t currentPenColor() const { return currentPenColor_; }
  void setCurrentPenColor(uint32_t color) { currentPenColor_ = color; }
  uint32_t currentPenSize() const { return currentPenSize_; }
  void setCurrentPenSize(uint32_t size) { currentPenSize_ = size; }
  uint32_t currentTextColor() const { return currentTextColor_; }
  void setCurrentTextColor(uint32_t color);
  uint32_t currentTextSize() const { return currentTextSize_; }
  void setCurrentTextSize(uint32_t size);
  bool drawEnable() const { return drawEnable_; }
  void setDrawEnable(bool enable);
  bool scrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool enable) { scrollEnabled_ = enable; }
  bool isTouching() const { return isTouching_; }
  bool isTextEditing() const { return isTextEditing_; }
  int32_t elementSelectMode() const { return elementSelectMode_; }
  size_t bufLength() const { return bufPoints_.size(); }
  ui::Rect selectRect() const { return selectRect_; }
  const std::vector<ElementPtr>& myCopiedElements() const { return myCopiedElements_; }
  int32_t pasteTimes() const { return pasteTimes_; }
  const TLKWhiteboardPointerView& myLaser() const { return myLaser_; }
  void setLaserImageNameLocal(std::optional<std::string> name) { laserImageNameLocal_ = std::move(name); }
  void setLaserImageNamePeer(std::optional<std::string> name) { laserImageNamePeer_ = std::move(name); }
  // The board's size in points; the height bounds hit-testing, scrolling and the menu's place.
  ui::Size boardSize() const { return {viewWidth_, viewHeight_}; }
  void setViewHeight(double height) { viewHeight_ = height; }
  void setNumPages(int32_t pages) { numPages_ = pages; }

  // The elements the finger can hit: every active element in view that no peer is changing.
  struct TargetElementForEdit {
    ElementPtr element;
    ui::Rect rectInVisibleRect;  // view points, relative to the visible rectangle
    int32_t eraseState = 0;      // 2 once the eraser touched it
  };
  const std::vector<TargetElementForEdit>& findCurrentVisibleElement();
  // Whether the target's hit area holds `point` (board points).
  bool targetContains(const TargetElementForEdit& target, ui::Point point) const;

  // Operations on the selection and pictures; each applies locally first, then sends.
  bool drawImage(const std::shared_ptr<const ui::Image>& image, const ui::Rect& rect = ui::Rect::null());
  void eraseSelectedElements();
  void lockSelectedElements();
  void unlockSelectedElements();
  void sendSelectedElementsToBack();
  void bringSelectedElementsToFront();
  void combineSelectedElements();
  void decombineSelectedElement();
  void rotateSelectedElementForAngle(double radians);
  void rotateRightSelectedElement();
  void rotateLeftSelectedElement();
  void copySelectedElement();
  void pasteCopiedElement();
  void eraseVisibleElements();

  // The selection menu: shown next to the selection with the buttons that apply to it.
  void updatePopMenu();
  void setPopMenu(std::shared_ptr<TLKWhiteboardElementPopMenusProtocol> menu);
  const std::shared_ptr<TLKWhiteboardElementPopMenusProtocol>& popMenu() const { return popMenu_; }

  void setDisplay(std::shared_ptr<TLKWhiteboardDisplay> display);
  void setActionReport(std::shared_ptr<TLKWhiteboardActionReport> report);
  void setAppDelegate(std::weak_ptr<TLKWhiteboardAppDelegate> delegate) {
    appDelegate_ = std::move(delegate);
  }
  std::shared_ptr<TLKWhiteboardAppDelegate> appDelegate() const { return appDelegate_.lock(); }
  TLKWhiteboardActionReport& actionReport() { return *actionReport_; }

  // --- TLKWhiteboardBoard ---
  std::optional<std::string> currentTextFont() const override { return currentTextFont_; }
  void setCurrentTextFont(std::optional<std::string> font) { currentTextFont_ = std::move(font); }
  double screenScale() const override { return screenScale_; }
  std::filesystem::path tmpPath() const override { return tmpPath_; }
  void syncDataOfEid(int32_t eid, int64_t uid, int32_t times) override;
  Runtime& runtime() override { return runtime_; }
  TLKLogger& logger() override { return logger_; }
  void setDelegate(std::weak_ptr<TLKWhiteboardDelegate> delegate) override {
    delegate_ = std::move(delegate);
  }
  void setUid(int64_t uid) override { uid_ = uid; }
  void setSessionId(int64_t sessionId) override { sessionId_ = sessionId; }

 private:
  explicit TLKWhiteboard(Config config);

  void dispatch(const CommandPtr& command, const CommandPtr& opening);
  std::string describe(const TLKWhiteboardCommand& command);
  void afterEdit();

  // Creation (TLKWhiteboardCreateRules.cpp).
  void receiveStrokePiece(const TLKWhiteboardCommand& c);
  void receiveLaserPiece(const TLKWhiteboardCommand& c);
  void receivePicture(const TLKWhiteboardCommand& c);
  void receiveTextPiece(const TLKWhiteboardCommand& c);
  ElementPtr newStreamedElement(const TLKWhiteboardCommand& c);
  // The element being streamed by a peer, searched in the active list (newest first or oldest first);
  // one still being created in the element list becomes active again, else `notCreatingWarning`.
  ElementPtr activeElement(int64_t uid, int32_t eid, int32_t type, bool newestFirst,
                           const char* notCreatingWarning, bool* reactivated);
  void finishStreamedElement(const ElementPtr& e, int32_t eoe);
  void removeFromPeersActive(const TLKWhiteboardElement* e);

  // Editing (TLKWhiteboardEditRules.cpp).
  void receiveEdit(const TLKWhiteboardCommand& c, const CommandPtr& opening);
  void editBegan(const TLKWhiteboardCommand& c);
  void editMove(const TLKWhiteboardCommand& c);
  void editFinish(const CommandPtr& opening, bool cancel);
  void editLock(const TLKWhiteboardCommand& c, bool lock);
  void editRestack(const TLKWhiteboardCommand& c, bool toFront);
  void editCombine(const TLKWhiteboardCommand& c);
  void editDecombine(const TLKWhiteboardCommand& c);
  void editRotate(const TLKWhiteboardCommand& c);
  void editPaste(const TLKWhiteboardCommand& c);
  void receiveErase(const TLKWhiteboardCommand& c);
  void receiveOperation(const TLKWhiteboardCommand& c);
  void redrawDirty(const ui::Rect& dirty);
  // Scrolls to an offset in board points and tells the application the page now shown.
  void scrollToOffset(ui::Point offset, bool animated);
  void reportPageOfOffsetY(double y);

  // Synchronisation (TLKWhiteboardSync.cpp, TLKWhiteboardGroupTransfer.cpp).
  CommandPtr newCommand(int32_t type) const;
  void sendSyncRequest(const CommandPtr& request, int64_t to);
  void answerSyncAll(int64_t to);
  void answerSyncPicture(const TLKWhiteboardCommand& request, int64_t to);
  void applySyncAll(const TLKWhiteboardCommand& reply);
  void applySyncPicture(const TLKWhiteboardCommand& reply);
  // Makes an element that arrives whole one of this board's.
  void adopt(const ElementPtr& e);
  bool loadElementList(const Dict& list, int32_t loadMode);
  void removeFromBoard(const std::function<bool(const TLKWhiteboardElement&)>& remove);
  void sendGroupElements(const std::vector<ElementPtr>& elements, int32_t marker);
  // Whether a push's piece (by its payload's hash) comes in order and only once.
  bool acceptsGroupPiece(int64_t from, int32_t eoe, size_t hash) const;

  // The searches of processing.
  std::optional<size_t> findVersion(const TLKWhiteboardVersionRef& ref) const;
  TLKWhiteboardElement* versionOf(const TLKWhiteboardVersionRef& ref) const;
  TLKWhiteboardElement* findNormalVersionForward(const TLKWhiteboardVersionRef& ref) const;
  TLKWhiteboardElement* findByIdAndType(int64_t uid, int32_t eid, int32_t type) const;

  // Local editing helpers.
  TLKWhiteboardCommandBuilder builder();
  // Sends a command made here after it was applied locally.
  void sendLocal(const CommandPtr& command) { sendCommand(command); }
  bool acceptsTouchPoint(ui::Point p) const;
  void applyPendingSettings();
  void deselectAll();
  void setSelection(std::vector<ElementPtr> selection);
  void tellSelection();
  bool refusedAsDrawDisabled();
  // Draw mode (TLKWhiteboardStrokeDrawing.cpp).
  void strokeBegan(ui::Point norm);
  void strokeMoved(ui::Point norm);
  void strokeEnded(bool cancelled);
  // Ends the touch sequence in the current mode, as lifted or as cancelled.
  void finishTouch(bool cancelled);
  void sendStrokePiece(int32_t piece);
  void laserBegan(ui::Point view, ui::Point norm);
  void laserMoved(ui::Point view, ui::Point norm);
  void laserEnded();
  void eraseAtPoint(ui::Point boardPoint);
  void eraseElements(const std::vector<ElementPtr>& elements);
  // Edit mode (TLKWhiteboardEditTouches.cpp).
  void editTouchBegan(ui::Point boardPoint);
  void editTouchMoved(ui::Point boardPoint);
  void editTouchEnded(bool cancelled);
  void startMovingSelection();
  // Text (TLKWhiteboardTextInput.cpp).
  void textTouchBegan(ui::Point boardPoint);
  void textTouchMoved(ui::Point boardPoint);
  void textTouchEnded();
  void endTextInput();
  void styleTextInputView();
  void sendTextChange(bool last);
  // Selection operations (TLKWhiteboardSelectionOps.cpp).
  std::vector<ElementPtr> unlockedSelection(const char* lockedInfo, bool deselectLocked);
  static std::vector<TLKWhiteboardVersionRef> refsOf(const std::vector<ElementPtr>& elements);
  // Selects the newest active version of each element of `previous`.
  void reselectNewestVersions(const std::vector<ElementPtr>& previous);
  void afterSelectionOperation();

  // Local selection and typing.
  void deselect(TLKWhiteboardElement& e);
  void endTypingIfTyped(TLKWhiteboardElement& e);
  void leaveLocalTyping(TLKWhiteboardElement& e);

  // Undo table (TLKWhiteboardUndoRedo.cpp).
  using VersionRefs = std::vector<TLKWhiteboardVersionRef>;
  CommandPtr popFrom(std::vector<CommandPtr>& stack, bool& flag, const TLKWhiteboardCommand* named,
                     bool redo);
  void discardOldest();
  void applyUndo(const TLKWhiteboardCommand& c, ui::Rect& dirty);
  void applyRedo(const TLKWhiteboardCommand& c, ui::Rect& dirty);
  TLKWhiteboardElement* scanVersion(int64_t uid, int32_t eid, int64_t ts,
                                    std::initializer_list<int32_t> wanted, const char* wrongStatusText);
  TLKWhiteboardElement* findProduced(int64_t uid, int32_t eid, int64_t ts) const;
  void undoActiveVersion(TLKWhiteboardElement& e, ui::Rect& dirty);
  void undoCreateEntry(const TLKWhiteboardCommand& c, const TLKWhiteboardVersionRef& ref, ui::Rect& dirty);
  void redoCreateEntry(const TLKWhiteboardCommand& c, const TLKWhiteboardVersionRef& ref, ui::Rect& dirty);
  void undoNewVersion(int64_t uid, int32_t eid, int64_t ts, ui::Rect& dirty);
  void redoNewVersion(int64_t uid, int32_t eid, int64_t ts, ui::Rect& dirty);
  TLKWhiteboardElement* setPrevious(const TLKWhiteboardVersionRef& ref, int32_t from, int32_t to, bool undo,
                                    ui::Rect& dirty);
  void flipEdit(const TLKWhiteboardCommand& c, const VersionRefs& eids, bool undo, ui::Rect& dirty);
  void flipLock(bool lockCommand, const VersionRefs& eids, bool undo, ui::Rect& dirty);
  void flipCombine(const TLKWhiteboardCommand& c, const VersionRefs& eids, bool undo, ui::Rect& dirty);
  void flipDecombine(const TLKWhiteboardCommand& c, const VersionRefs& eids, bool undo, ui::Rect& dirty);
  void flipPaste(const TLKWhiteboardCommand& c, const VersionRefs& eids, bool undo, ui::Rect& dirty);
  void flipErase(const VersionRefs& eids, bool undo, ui::Rect& dirty);

  Runtime& runtime_;
  TLKLogger& logger_;
  std::weak_ptr<TLKDataEngine> dataEngine_;
  const std::filesystem::path tmpPath_;
  double viewWidth_;
  const double screenScale_;
  ui::Point contentOffset_;

  int32_t wbid_ = 0;
  int64_t uid_ = 0;
  int64_t sessionId_ = 0;
  TLKWhiteboardElementList elements_;
  std::vector<ElementPtr> peersActiveElements_;
  std::vector<ElementPtr> mySelectedElements_;
  ElementPtr myActiveElement_;
  ElementPtr currentTextElement_;
  TLKWhiteboardTextInputView textInputView_;
  std::vector<CommandPtr> commands_;
  std::vector<CommandPtr> redoCommands_;
  int32_t maxUndoSteps_ = kDefaultMaxUndoSteps;
  bool canUndo_ = false;
  bool canRedo_ = false;
  bool hasTextBeUndo_ = false;
  // False while no version can be `Undone`, which spares a scan of the list on every new command.
  bool mayHoldUndone_ = false;
  std::map<int64_t, std::shared_ptr<TLKWhiteboardPointerView>> peersLaser_;
  std::shared_ptr<const ui::Image> laserImage_;
  std::map<std::string, std::shared_ptr<const ui::Image>> namedImages_;
  int64_t lastReceivedFromUid_ = 0;
  std::map<int64_t, std::string> nickNames_;
  bool enableSyncOffset_ = true;
  int32_t userActivityTrackMode_ = 0;
  int32_t currentMode_ = kModeDraw;
  double pageHeightRatio_ = 0;
  bool pinchGestureRecognizer_ = false;
  std::optional<std::string> currentTextFont_;
  const std::string storeCheckString_;
  int64_t syncUid_ = 0;
  bool syncOk_ = false;
  int32_t currentEid_ = 0;
  // Members asked for the board or for pictures; answers come only from them.
  std::set<int64_t> askedForBoard_;
  std::set<int64_t> askedForPictures_;
  // The pieces (payload hashes) of each member's push while it goes on.
  std::map<int64_t, std::set<size_t>> groupPushes_;
  // Compresses and sends the pieces of a group push off the main queue.
  std::shared_ptr<Queue> groupElementsQueue_;

  // Local editing state.
  int32_t pendingMode_ = 0;
  int32_t currentElementType_ = TLKWhiteboardElementTypeDoodle;
  int32_t pendingElementType_ = 0;
  uint32_t currentPenColor_ = 0x88FF00FF;
  uint32_t currentPenSize_ = 5;
  uint32_t currentTextColor_ = 0x88FF00FF;
  uint32_t currentTextSize_ = 18;
  bool drawEnable_ = true;
  bool scrollEnabled_ = true;
  bool isTouching_ = false;
  bool isTextEditing_ = false;
  int32_t elementSelectMode_ = 0;
  std::vector<ui::Point> bufPoints_;
  int64_t lastTouchTimeMs_ = 0;
  ui::Point touchStartView_;
  ui::Point lastTouchBoard_;
  ui::Point firstPoint_;
  std::vector<ElementPtr> myCopiedElements_;
  int32_t pasteTimes_ = 0;
  bool hasTextMoved_ = false;
  double maxTextWidth_ = 0;
  // The text last sent for the element being typed.
  std::string sentText_;
  int64_t textOpeningTs_ = 0;
  ui::Rect selectRect_ = ui::Rect::null();
  TLKWhiteboardPointerView myLaser_{.hidden = true};
  int32_t laserEid_ = 0;
  std::optional<std::string> laserImageNameLocal_;
  std::optional<std::string> laserImageNamePeer_;
  std::vector<TargetElementForEdit> targetElementsVisible_;
  // The "began" of the move under way; none before the first move.
  CommandPtr movingBegan_;
  double viewHeight_ = 0;
  int32_t numPages_ = 100;
  int64_t lastLocalTs_ = 0;
  std::shared_ptr<TLKWhiteboardElementPopMenusProtocol> popMenu_;

  std::shared_ptr<TLKWhiteboardDisplay> display_;
  std::shared_ptr<TLKWhiteboardActionReport> actionReport_;
  std::weak_ptr<TLKWhiteboardDelegate> delegate_;
  std::weak_ptr<TLKWhiteboardAppDelegate> appDelegate_;
};

}  // namespace tlk
