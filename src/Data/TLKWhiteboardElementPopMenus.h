#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/UI/Button.h"
#include "Platform/UI/View.h"

namespace tlk {

class TLKLogger;
class TLKWhiteboard;

// What the board asks of its selection menu; any view that does this can replace the board's own.
class TLKWhiteboardElementPopMenusProtocol : public ui::View {
 public:
  // Shows the buttons of (bits AND allowPopMenus), lays the row out and returns the bits shown.
  virtual int32_t setElementPopMenus(int32_t bits) = 0;
  // Hands the button of `bit` (null for a value that is not a button's bit) to `callback`.
  virtual void configurePopMenusItem(int32_t bit, const std::function<void(ui::Button*)>& callback) = 0;
  virtual int32_t allowPopMenus() const = 0;
  virtual void setAllowPopMenus(int32_t mask) = 0;
  virtual std::shared_ptr<TLKWhiteboard> whiteboard() const = 0;
  virtual void setWhiteboard(std::weak_ptr<TLKWhiteboard> whiteboard) = 0;
};

// The board's own selection menu: a row of buttons for the operations on the selection.
class TLKWhiteboardElementPopMenus final : public TLKWhiteboardElementPopMenusProtocol {
 public:
  enum Bit : int32_t {
    kLock = 1,
    kUnlock = 2,
    kTop = 4,
    kBottom = 8,
    kCombine = 16,
    kDecombine = 32,
    kCopy = 64,
    kPaste = 128,
    kDelete = 256,
    kRotateLeft = 512,
    kRotateRight = 1024,
  };
  static constexpr int kButtonCount = 11;
  static constexpr double kButtonWidth = 60, kButtonHeight = 40, kButtonStep = 70, kMargin = 10;

  // Button presses are logged to `logger`.
  static std::shared_ptr<TLKWhiteboardElementPopMenus> create(TLKLogger& logger, const ui::Rect& frame);

  int32_t setElementPopMenus(int32_t bits) override;
  void configurePopMenusItem(int32_t bit, const std::function<void(ui::Button*)>& callback) override;
  int32_t allowPopMenus() const override { return allowPopMenus_; }
  void setAllowPopMenus(int32_t mask) override { allowPopMenus_ = mask; }
  std::shared_ptr<TLKWhiteboard> whiteboard() const override { return whiteboard_.lock(); }
  void setWhiteboard(std::weak_ptr<TLKWhiteboard> whiteboard) override {
    whiteboard_ = std::move(whiteboard);
  }

  ui::Button* button(int32_t bit) const;
  const std::array<std::shared_ptr<ui::Button>, kButtonCount>& buttons() const { return buttons_; }
  // A touch released at `point` in the menu's coordinates: the button under it acts.
  void touchUpInside(ui::Point point);

 private:
  explicit TLKWhiteboardElementPopMenus(TLKLogger& logger) : logger_(logger) {}
  void press(int index);

  TLKLogger& logger_;
  std::array<std::shared_ptr<ui::Button>, kButtonCount> buttons_;
  int32_t allowPopMenus_ = -1;
  std::weak_ptr<TLKWhiteboard> whiteboard_;
};

}  // namespace tlk
