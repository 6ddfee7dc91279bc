/*
 * Builds a horizontal row of buttons from a table that pairs each title and log text with a
 * TLKWhiteboard member function, and sends presses back through that table. create makes the menu
 * and its buttons; each button action holds a weak reference to the menu and the button's table
 * position. press logs the press and calls the operation on the board given through setWhiteboard,
 * and does nothing once that board is gone. setElementPopMenus hides the buttons outside the mask,
 * packs the visible ones from the left and resizes the menu to fit them.
 */
#include "Data/TLKWhiteboardElementPopMenus.h"

#include "Data/TLKWhiteboard.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

// One table row per button: its title, the text logged on press, and the board operation it calls.
struct MenuButton {
  const char* title;
  const char* pressedLog;
  void (TLKWhiteboard::*operation)();
};

// In row order; button k stands for bit 1 << k.
constexpr MenuButton kButtons[TLKWhiteboardElementPopMenus::kButtonCount] = {
    {"锁定", "btnLock pressed", &TLKWhiteboard::lockSelectedElements},
    {"解锁", "btnUnlock pressed", &TLKWhiteboard::unlockSelectedElements},
    {"置顶", "btnTop pressed", &TLKWhiteboard::bringSelectedElementsToFront},
    {"置底", "btnBottom pressed", &TLKWhiteboard::sendSelectedElementsToBack},
    {"组合", "btnCombine pressed", &TLKWhiteboard::combineSelectedElements},
    {"拆散", "btnDecombine pressed", &TLKWhiteboard::decombineSelectedElement},
    {"拷贝", "btnCopy pressed", &TLKWhiteboard::copySelectedElement},
    {"粘贴", "btnPaste pressed", &TLKWhiteboard::pasteCopiedElement},
    {"删除", "btnDelete pressed", &TLKWhiteboard::eraseSelectedElements},
    {"左转", "btnRotateLeft pressed", &TLKWhiteboard::rotateLeftSelectedElement},
    {"右转", "btnRotateRight pressed", &TLKWhiteboard::rotateRightSelectedElement},
};

}  // namespace

std::shared_ptr<TLKWhiteboardElementPopMenus> TLKWhiteboardElementPopMenus::create(TLKLogger& logger,
                                                                                   const ui::Rect& frame) {
  // Plain new is used because the constructor is private and make_shared cannot reach it.
  std::shared_ptr<TLKWhiteboardElementPopMenus> menu(new TLKWhiteboardElementPopMenus(logger));
  menu->setFrame(frame);
  // Actions capture the menu weakly, so the menu, its buttons and their actions form no ownership
  // cycle.
  std::weak_ptr<TLKWhiteboardElementPopMenus> weak = menu;
  for (int k = 0; k < kButtonCount; ++k) {
    auto b = std::make_shared<ui::Button>();
    b->setTitle(kButtons[k].title);
    b->setBackgroundColor(ui::Color::darkGray());
    // Initial layout puts every button in its own slot k, before any mask is applied.
    b->setFrame(ui::Rect::make(kMargin + kButtonStep * k, 0, kButtonWidth, kButtonHeight));
    b->setAction([weak, k] {
      if (auto m = weak.lock()) m->press(k);
    });
    menu->buttons_[static_cast<size_t>(k)] = b;
    menu->addSubview(b);
  }
  return menu;
}

// Only an exact single bit finds a button; 0 or a combined mask such as 3 returns null.
ui::Button* TLKWhiteboardElementPopMenus::button(int32_t bit) const {
  for (int k = 0; k < kButtonCount; ++k) {
    if (bit == (1 << k)) return buttons_[static_cast<size_t>(k)].get();
  }
  return nullptr;
}

int32_t TLKWhiteboardElementPopMenus::setElementPopMenus(int32_t bits) {
  // allowPopMenus_ starts at -1, with all bits set, so until a mask is set every requested button
  // may show.
  const int32_t shown = bits & allowPopMenus_;
  int n = 0;
  for (int k = 0; k < kButtonCount; ++k) {
    auto& b = *buttons_[static_cast<size_t>(k)];
    const bool on = shown & (1 << k);
    b.setHidden(!on);
    // Visible buttons are packed: bits kLock|kDelete put lock at x=10 and delete at x=80, and the
    // menu becomes 2*70+10 = 150 wide.
    if (on) b.setFrame(ui::Rect::make(kMargin + kButtonStep * n++, 0, kButtonWidth, kButtonHeight));
  }
  setFrame(ui::Rect::make(frame().x(), frame().y(), kButtonStep * n + kMargin, kButtonHeight));
  // Strips bits above the eleven buttons, so a request carrying 4096 does not report it as shown.
  return shown & ((1 << kButtonCount) - 1);
}

void TLKWhiteboardElementPopMenus::configurePopMenusItem(int32_t bit,
                                                         const std::function<void(ui::Button*)>& callback) {
  if (callback) callback(button(bit));
}

void TLKWhiteboardElementPopMenus::touchUpInside(ui::Point point) {
  // The first button that accepts the release ends the search.
  for (const auto& b : buttons_) {
    if (b->touchUpInside(point)) return;
  }
}

void TLKWhiteboardElementPopMenus::press(int index) {
  const MenuButton& button = kButtons[index];
  TLK_LOG(logger_, TLKLogLevelInfo, button.pressedLog);
  // Calls the row's member function on the board through a pointer-to-member.
  if (auto board = whiteboard_.lock()) ((*board).*button.operation)();
}

}  // namespace tlk
