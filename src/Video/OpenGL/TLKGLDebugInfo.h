#pragma once

#include <string>

#include "Platform/UI/Geometry.h"
#include "Runtime/Queue.h"

namespace tlk {

// A text label laid over a view.
struct TLKGLLabel {
  std::string text;
  ui::Rect frame;
  bool hidden = true;
  double fontSize = 12;
  uint32_t textColor = 0xFFFFFFFF;  // ARGB, white
};

// The two debug labels of a video view: the picture's size and the pictures drawn in the last
// second, refreshed by a one-second timer on the main queue while shown in a window.
class TLKGLDebugInfo {
 public:
  explicit TLKGLDebugInfo(Queue& mainQueue) : mainQueue_(mainQueue) {}
  ~TLKGLDebugInfo() { timerFrame_.cancel(); }
  TLKGLDebugInfo(const TLKGLDebugInfo&) = delete;
  TLKGLDebugInfo& operator=(const TLKGLDebugInfo&) = delete;

  void layout(double viewWidth);
  void setEnabled(bool enabled, bool inWindow);
  void windowChanged(bool inWindow);
  void pictureReceived(int width, int height);

  bool enabled() const { return enabled_; }
  const TLKGLLabel& labelSize() const { return labelSize_; }
  const TLKGLLabel& labelFrame() const { return labelFrame_; }

 private:
  void startTimer();

  Queue& mainQueue_;
  bool enabled_ = false;
  TLKGLLabel labelSize_;
  TLKGLLabel labelFrame_;
  int frameCount_ = 0;
  TimerHandle timerFrame_;
};

}  // namespace tlk
