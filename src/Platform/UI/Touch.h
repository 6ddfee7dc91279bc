#pragma once

#include <vector>

#include "Platform/UI/Geometry.h"

namespace tlk::ui {

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

// One finger on a view: where it is in the view's coordinates and when (seconds, any epoch).
struct Touch {
  Point location;
  TouchPhase phase = TouchPhase::Began;
  double timestamp = 0;
  int tapCount = 1;

  Point locationInView() const { return location; }
};

using TouchSet = std::vector<Touch>;

// The touches of one event; handlers look at the first one.
struct TouchEvent {
  double timestamp = 0;
  std::vector<Touch> touches;

  static TouchEvent single(Point at, TouchPhase phase, double timestamp) {
    return {timestamp, {Touch{at, phase, timestamp, 1}}};
  }
  const Touch* first() const { return touches.empty() ? nullptr : &touches.front(); }
};

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };

// A drag of one or more fingers: `translation` is the movement since the gesture began (or since
// the handler last reset it).
struct PanGesture {
  GestureState state = GestureState::Possible;
  int numberOfTouches = 2;
  Point translation;

  void setTranslation(Point t) { translation = t; }
};

// Two fingers spreading or closing around `location`.
struct PinchGesture {
  GestureState state = GestureState::Possible;
  Point location;
  double scale = 1;
};

}  // namespace tlk::ui
