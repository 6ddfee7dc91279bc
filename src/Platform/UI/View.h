#pragma once

#include <memory>
#include <vector>

#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"

namespace tlk::ui {

class GraphicsContext;

// A plain view: a frame in its superview's coordinates, subviews drawn in order above it, and the
// area asked to be redrawn since it was last drawn. Main thread only.
class View {
 public:
  virtual ~View() = default;

  Rect frame() const { return frame_; }
  void setFrame(const Rect& frame);
  Rect bounds() const { return Rect::make(0, 0, frame_.width(), frame_.height()); }
  // Keeps the view the size of its superview's bounds.
  void setFillsSuperview(bool fills) { fillsSuperview_ = fills; }

  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  void addSubview(std::shared_ptr<View> view);
  // Inserts `view` directly above `sibling` (at the back when the sibling is not a subview).
  void insertSubviewAbove(std::shared_ptr<View> view, const View* sibling);
  void removeSubview(const View* view);

  // A hidden view and its subviews are not drawn.
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }

  void setNeedsDisplay() { setNeedsDisplayInRect(bounds()); }
  void setNeedsDisplayInRect(const Rect& rect);
  // The union of the areas asked for since the last `render`; the null rectangle when none.
  Rect needsDisplayRect() const { return needsDisplay_; }

  // Draws the view, then its subviews, with the context's origin at the view's top-left.
  void render(GraphicsContext& context);
  // The view drawn into a new transparent picture.
  std::shared_ptr<const Image> snapshot(double scale);

 protected:
  // `rect` is the area being drawn, in the view's bounds.
  virtual void drawRect(GraphicsContext& /*context*/, const Rect& /*rect*/) {}

 private:
  Rect frame_;
  bool fillsSuperview_ = false;
  bool hidden_ = false;
  Rect needsDisplay_ = Rect::null();
  std::vector<std::shared_ptr<View>> subviews_;
};

// Shows a picture scaled to fit its bounds, centred, aspect ratio kept.
class ImageView : public View {
 public:
  const std::shared_ptr<const Image>& image() const { return image_; }
  void setImage(std::shared_ptr<const Image> image);

 protected:
  void drawRect(GraphicsContext& context, const Rect& rect) override;

 private:
  std::shared_ptr<const Image> image_;
};

}  // namespace tlk::ui
