#pragma once

#include <functional>
#include <string>

#include "Platform/UI/Color.h"
#include "Platform/UI/View.h"

namespace tlk::ui {

// A plain button: a title and a background; `action` runs when a touch is released inside it.
class Button : public View {
 public:
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  Color backgroundColor() const { return background_; }
  void setBackgroundColor(Color c) { background_ = c; }
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  // A touch released at `point` in the superview's coordinates; false when it missed.
  bool touchUpInside(Point point);

 private:
  std::string title_;
  Color background_ = Color::clear();
  std::function<void()> action_;
};

}  // namespace tlk::ui
