/*
 * Views form a tree of shared pointers, and each view draws itself, then its visible subviews in
 * order. setFrame passes a size change down to subviews marked to fill their superview and asks
 * for a redraw. render clears the pending redraw area and draws the view clipped to its bounds. It
 * then translates the context to each subview's frame origin and recurses. snapshot runs the same
 * render into a new bitmap.
 */
#include "Platform/UI/View.h"

#include <algorithm>

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/ImageContext.h"

namespace tlk::ui {

// A move with no size change returns here: fill subviews keep their frames and nothing is marked
// for redraw. A resize reaches fill subviews through their own setFrame, so their fill subviews
// resize too.
void View::setFrame(const Rect& frame) {
  const bool resized = frame.size != frame_.size;
  frame_ = frame;
  if (!resized) return;
  for (auto& sub : subviews_) {
    if (sub->fillsSuperview_) sub->setFrame(bounds());
  }
  setNeedsDisplay();
}

void View::addSubview(std::shared_ptr<View> view) {
  if (view->fillsSuperview_) view->setFrame(bounds());
  subviews_.push_back(std::move(view));
}

void View::insertSubviewAbove(std::shared_ptr<View> view, const View* sibling) {
  if (view->fillsSuperview_) view->setFrame(bounds());
  auto at =
      std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == sibling; });
  // When the sibling is not found, the view goes in at index 0, drawn first and so beneath the
  // rest; otherwise it is drawn just after the sibling.
  subviews_.insert(at == subviews_.end() ? subviews_.begin() : at + 1, std::move(view));
}

void View::removeSubview(const View* view) {
  // Removes every entry that points at `view`; a pointer that is not a subview changes nothing.
  std::erase_if(subviews_, [&](const auto& v) { return v.get() == view; });
}

void View::setNeedsDisplayInRect(const Rect& rect) {
  // The request is cut to the bounds, e.g. (-10,-10,20,20) on a 100×100 view adds (0,0,10,10); a
  // request wholly outside adds nothing.
  const Rect area = rect.intersection(bounds());
  if (!area.isNull()) needsDisplay_ = needsDisplay_.unionWith(area);
}

void View::render(GraphicsContext& context) {
  // Cleared before drawing, so a redraw asked for from inside drawRect stays pending for the next
  // render.
  needsDisplay_ = Rect::null();
  context.saveGState();
  // The clip is restored before the subviews draw, so each subview is clipped to its own bounds,
  // not to this view's.
  context.clipToRect(bounds());
  drawRect(context, bounds());
  context.restoreGState();
  for (auto& sub : subviews_) {
    if (sub->hidden_) continue;
    context.saveGState();
    context.translateBy(sub->frame_.x(), sub->frame_.y());
    sub->render(context);
    context.restoreGState();
  }
}

std::shared_ptr<const Image> View::snapshot(double scale) {
  auto bitmap = ImageContext::make(frame_.size, false, scale);
  // No image when the bitmap context cannot be made; otherwise the render also clears this view's
  // pending redraw area.
  if (!bitmap) return nullptr;
  render(bitmap->context());
  return bitmap->image();
}

void ImageView::setImage(std::shared_ptr<const Image> image) {
  image_ = std::move(image);
  setNeedsDisplay();
}

void ImageView::drawRect(GraphicsContext& context, const Rect& /*rect*/) {
  // The `rect` argument is ignored: the whole fitted image is drawn each time and the clip set in
  // render limits it.
  if (image_) context.drawImage(*image_, aspectFitRect(image_->size(), bounds()));
}

}  // namespace tlk::ui
