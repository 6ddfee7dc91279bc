/*
 * Drives one whiteboard. create gives the pop menu a link back to the board, and setWbid registers
 * the board with the data engine under its id. Outgoing commands go through sendCommand to the
 * delegate, and incoming ones go through receiveCommand, which dispatches each by command type to
 * its handler. On broadcast sends and on receipt, an undoable command is pushed onto the undo
 * stack first and its binary data is dropped once it has been used. The action report sees every
 * command sent or received.
 */
#include "Data/TLKWhiteboard.h"

#include "Data/TLKDataEngine.h"
#include "Data/TLKWhiteboardAppDelegate.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardDelegate.h"
#include "Data/TLKWhiteboardDisplay.h"
#include "Data/TLKWhiteboardElementPopMenus.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"

namespace tlk {

std::shared_ptr<TLKWhiteboard> TLKWhiteboard::create(Config config) {
  auto board = std::shared_ptr<TLKWhiteboard>(new TLKWhiteboard(std::move(config)));
  auto menu = TLKWhiteboardElementPopMenus::create(board->logger_, ui::Rect::make(450, 10, 240, 40));
  // The menu is given the finished shared_ptr, which the constructor itself cannot provide.
  menu->setWhiteboard(board);
  board->setPopMenu(std::move(menu));
  return board;
}

std::shared_ptr<TLKWhiteboard> TLKWhiteboard::create(Config config, int32_t wbid) {
  auto board = create(std::move(config));
  // setWbid calls shared_from_this, so it must run after construction, as it does here.
  board->setWbid(wbid);
  return board;
}

// Config's runtime and logger pointers are dereferenced here, so both must be non-null.
TLKWhiteboard::TLKWhiteboard(Config config)
    : runtime_(*config.runtime),
      logger_(*config.logger),
      dataEngine_(std::move(config.dataEngine)),
      tmpPath_(std::move(config.tmpPath)),
      viewWidth_(config.viewWidth),
      screenScale_(config.screenScale),
      storeCheckString_(std::move(config.storeCheckString)),
      display_(std::make_shared<TLKWhiteboardDisplay>()),
      actionReport_(std::make_shared<TLKWhiteboardActionReport>(&logger_)) {
  // The view starts out square.
  viewHeight_ = viewWidth_;
  styleTextInputView();
}

TLKWhiteboard::~TLKWhiteboard() = default;

void TLKWhiteboard::setDisplay(std::shared_ptr<TLKWhiteboardDisplay> display) {
  // Passing null installs a fresh default, so display_ is never null.
  display_ = display ? std::move(display) : std::make_shared<TLKWhiteboardDisplay>();
}
void TLKWhiteboard::setActionReport(std::shared_ptr<TLKWhiteboardActionReport> report) {
  // As with the display, null installs a fresh default, so the report is never null.
  actionReport_ = report ? std::move(report) : std::make_shared<TLKWhiteboardActionReport>(&logger_);
}
void TLKWhiteboard::setNamedImage(const std::string& name, std::shared_ptr<const ui::Image> image) {
  namedImages_[name] = std::move(image);
}

void TLKWhiteboard::setWbid(int32_t wbid) {
  // Ids below 1 are refused and leave the board unchanged.
  if (wbid < 1) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: wbid should > 1 but is:%d", wbid);
    return;
  }
  auto engine = dataEngine_.lock();
  // 0 means no id yet; a board that already has one is unregistered under the old id first.
  if (wbid_ != 0) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: wbid %d has been registered when set new wbid:%d", wbid_, wbid);
    if (engine) engine->unRegisterWhiteboard(shared_from_this(), wbid_);
  }
  wbid_ = wbid;
  // If the engine is gone, the id still changes but nothing is registered.
  if (engine) engine->registerWhiteboard(shared_from_this(), wbid);
  // Only board 1 gets pinch gestures.
  pinchGestureRecognizer_ = wbid == 1;
}

std::string TLKWhiteboard::nickNameOfUid(int64_t uid) {
  // Names are cached after the first answer from the app delegate; a uid it cannot name is not
  // cached and shows as its digits, so 42 gives "42".
  if (auto it = nickNames_.find(uid); it != nickNames_.end()) return it->second;
  if (auto app = appDelegate_.lock()) {
    if (auto name = app->nickNameOfUid(*this, uid)) {
      nickNames_[uid] = *name;
      return *name;
    }
  }
  return std::to_string(uid);
}

std::string TLKWhiteboard::describe(const TLKWhiteboardCommand& command) {
  return command.toString(logger_).value_or("(null)");
}

namespace {
// Undo and redo commands are logged even when their undoable flag is 0.
bool logsAsUndoable(const TLKWhiteboardCommand& c) {
  return c.undoable() != 0 || c.command() == TLKWhiteboardCommandTypeUndo ||
         c.command() == TLKWhiteboardCommandTypeRedo;
}
}  // namespace

void TLKWhiteboard::sendCommand(const CommandPtr& command) {
  if (!command) return;
  if (logsAsUndoable(*command)) {
    TLK_LOG(logger_, TLKLogLevelInfo, "wb: sendCommand: %@", describe(*command));
  }
  // The command is pushed before the delegate sends it; its data is dropped only after both the
  // delegate and the report have used it.
  const bool undoable = command->undoable() != 0;
  if (undoable) pushCommandToStack(command);
  if (auto delegate = delegate_.lock()) delegate->sendCommand(*this, *command);
  actionReport_->handleCommnd(*command, 0);
  // The stack keeps only the dictionary.
  if (undoable) command->data.reset();
}

void TLKWhiteboard::sendCommand(const CommandPtr& command, int64_t to) {
  if (!command) return;
  // A unicast command is reported with its target and never pushed onto the undo stack.
  actionReport_->handleCommnd(*command, to);
  if (auto delegate = delegate_.lock()) delegate->sendCommand(*this, *command, to);
}

void TLKWhiteboard::receiveCommand(CommandPtr command) {
  if (!command) return;
  actionReport_->handleCommnd(*command, 0);
  if (logsAsUndoable(*command)) {
    TLK_LOG(logger_, TLKLogLevelInfo, "wb: receiveCommand: %@ from: %lld, currentMode:%d", describe(*command),
            command->uid(), currentMode_);
  }
  const bool undoable = command->undoable() != 0;
  // The pushed entry is handed on to edit handling as `opening`.
  CommandPtr opening = undoable ? pushCommandToStack(command) : nullptr;
  // Set before dispatch, so handlers see this command's sender.
  lastReceivedFromUid_ = command->uid();
  dispatch(command, opening);
  if (undoable) command->data.reset();
}

void TLKWhiteboard::dispatch(const CommandPtr& command, const CommandPtr& opening) {
  const TLKWhiteboardCommand& c = *command;
  switch (c.command()) {
    case TLKWhiteboardCommandTypeCreate:
      // A create command picks its handler by element type; an unknown type is only logged.
      if (TLKIsStrokeType(c.etype())) {
        receiveStrokePiece(c);
      } else if (c.etype() == TLKWhiteboardElementTypeLaserPointer) {
        receiveLaserPiece(c);
      } else if (c.etype() == TLKWhiteboardElementTypeImage) {
        receivePicture(c);
      } else if (c.etype() == TLKWhiteboardElementTypeText) {
        receiveTextPiece(c);
      } else {
        TLK_LOG(logger_, TLKLogLevelWarning, "wb: unknown element type: %@", describe(c));
      }
      return;
    case TLKWhiteboardCommandTypeEdit:
      // Edit and erase refresh the pop menu afterwards; the other types do not.
      receiveEdit(c, opening);
      afterEdit();
      return;
    case TLKWhiteboardCommandTypeErase:
      receiveErase(c);
      afterEdit();
      return;
    case TLKWhiteboardCommandTypeOperation:
      receiveOperation(c);
      return;
    case TLKWhiteboardCommandTypeGroupElements:
      // Group and sync handlers take the shared pointer; the others take a reference.
      processGroupElements(command);
      return;
    case TLKWhiteboardCommandTypeUndo:
      receiveUndo(c);
      return;
    case TLKWhiteboardCommandTypeRedo:
      receiveRedo(c);
      return;
    case TLKWhiteboardCommandTypeReset:
      receiveReset();
      return;
    case TLKWhiteboardCommandTypeSyncRequest:
      processSyncRequest(command);
      return;
    case TLKWhiteboardCommandTypeSyncReply:
      processSyncReply(command);
      return;
    default:
      TLK_LOG(logger_, TLKLogLevelWarning, "wb: receive unknown command: %@", describe(c));
  }
}

void TLKWhiteboard::afterEdit() {
  updatePopMenu();
}

void TLKWhiteboard::memberLeaved(int64_t uid) {
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: member leaved: %lld", uid);
  // Elements the leaving member had been changing are released, then the cell is redrawn and that
  // member's laser is dropped.
  for (const auto& e : elements_) {
    if (e->selectedUid == uid && e->isChangingByOthers()) e->setChangingByOthers(false);
  }
  display_->drawCell();
  peersLaser_.erase(uid);
}

void TLKWhiteboard::deselect(TLKWhiteboardElement& e) {
  e.setSelected(false);
  // Removal is by identity, so every entry pointing at `e` goes.
  std::erase_if(mySelectedElements_, [&](const ElementPtr& s) { return s.get() == &e; });
}

void TLKWhiteboard::endTypingIfTyped(TLKWhiteboardElement& e) {
  // Only an element being typed into ends typing; otherwise the text input view is left as it is.
  if (!e.isFirstResponder) return;
  textInputView_.resignFirstResponder();
  textInputView_.hidden = true;
  e.isFirstResponder = false;
}

void TLKWhiteboard::leaveLocalTyping(TLKWhiteboardElement& e) {
  deselect(e);
  endTypingIfTyped(e);
}

}  // namespace tlk
