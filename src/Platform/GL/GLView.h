#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Geometry.h"

namespace tlk::gl {

class GLContext;

// Pixels read back from a drawable: RGBA, rows top first as the user sees them.
struct RGBAPixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;

  bool empty() const { return bytes.empty(); }
  // 0xRRGGBBAA of a pixel; 0 outside.
  uint32_t at(int x, int y) const;
};

// A view that draws with OpenGL ES. Its drawable is an off-screen framebuffer of the view's size in
// pixels, so what was drawn can be read back. It draws only when asked (`display`), which calls the
// subclass's `drawInRect` with the drawable bound.
class GLView {
 public:
  explicit GLView(ui::Rect frame);
  virtual ~GLView();
  GLView(const GLView&) = delete;
  GLView& operator=(const GLView&) = delete;

  // In points, in the coordinates of the window.
  const ui::Rect& frame() const { return frame_; }
  void setFrame(ui::Rect frame) { frame_ = frame; }
  ui::Rect bounds() const { return {{0, 0}, frame_.size}; }
  // Pixels per point of the drawable.
  double contentScaleFactor() const { return scale_; }
  void setContentScaleFactor(double scale) { scale_ = scale > 0 ? scale : 1; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  // The window showing the view; none while it is off screen.
  const std::optional<std::string>& window() const { return window_; }
  void setWindow(std::optional<std::string> window);

  const std::shared_ptr<GLContext>& context() const { return context_; }
  void setContext(std::shared_ptr<GLContext> context);

  int drawableWidth() const;
  int drawableHeight() const;
  // Draws now. Does nothing without a current-able context or with an empty drawable.
  void display();
  // Binds the drawable's framebuffer and sets the viewport to it, creating or resizing it first.
  bool bindDrawable();
  void deleteDrawable();
  // The drawable's pixels; empty when nothing can be read.
  RGBAPixels snapshot();

 protected:
  // Draws the view's content; the drawable is bound and the context current.
  virtual void drawInRect(ui::Rect rect) { (void)rect; }
  virtual void didMoveToWindow() {}

 private:
  ui::Rect frame_;
  double scale_ = 1;
  bool hidden_ = false;
  std::optional<std::string> window_;
  std::shared_ptr<GLContext> context_;
  uint32_t framebuffer_ = 0;
  uint32_t colorTexture_ = 0;
  int framebufferWidth_ = 0;
  int framebufferHeight_ = 0;
};

}  // namespace tlk::gl
