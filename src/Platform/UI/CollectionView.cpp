/*
 * Keeps a vertical list's row frames and the cells shown for them. reloadData asks the data source
 * for the count and sizes and stacks the frames from y = 0 with the line spacing between rows.
 * updateVisibleCells, also run by setContentOffset, keeps the cells of rows still in view, pools
 * the others by reuse identifier and asks the data source for cells of newly visible rows.
 * dequeueReusableCell takes from that pool or calls the registered factory, and records the
 * identifier of each cell it makes so that the cell can be pooled later.
 */
#include "Platform/UI/CollectionView.h"

#include <algorithm>

namespace tlk::ui {

void CollectionView::registerCell(const std::string& reuseIdentifier, CellFactory factory) {
  factories_[reuseIdentifier] = std::move(factory);
}

std::shared_ptr<View> CollectionView::dequeueReusableCell(const std::string& reuseIdentifier) {
  auto& pool = reusePool_[reuseIdentifier];
  if (!pool.empty()) {
    auto cell = std::move(pool.back());
    pool.pop_back();
    return cell;
  }
  auto factory = factories_.find(reuseIdentifier);
  if (factory == factories_.end()) return nullptr;
  auto cell = factory->second();
  // Only cells recorded here can go back to a pool; any other cell is let go when its row leaves
  // the visible area.
  if (cell) identifiers_[cell.get()] = reuseIdentifier;
  return cell;
}

void CollectionView::reloadData() {
  frames_.clear();
  for (auto& [item, cell] : visible_) {
    if (auto id = identifiers_.find(cell.get()); id != identifiers_.end())
      reusePool_[id->second].push_back(cell);
  }
  visible_.clear();
  auto source = dataSource_.lock();
  if (!source) return;
  // A negative count is treated as no items.
  const int count = std::max(0, source->numberOfItems(*this));
  double y = 0;
  for (int i = 0; i < count; ++i) {
    const Size size = source->sizeForItem(*this, i);
    // Example: heights 40 and 60 with spacing 10 put the rows at y 0 and y 50.
    frames_.push_back(Rect::make(0, y, size.width, size.height));
    y += size.height + lineSpacing_;
  }
  updateVisibleCells();
}

void CollectionView::setContentOffset(Point offset, bool animated) {
  contentOffset_ = offset;
  lastScrollAnimated_ = animated;
  updateVisibleCells();
}

LayoutAttributes CollectionView::layoutAttributesForItem(int item) const {
  if (item < 0 || item >= numberOfItems()) return {item, Rect::null()};
  return {item, frames_[item]};
}

void CollectionView::updateVisibleCells() {
  const Rect visibleArea = Rect::make(contentOffset_.x, contentOffset_.y, frame().width(), frame().height());
  // Rows are sorted by y: find the first that reaches into the visible area.
  auto first = std::lower_bound(frames_.begin(), frames_.end(), visibleArea.minY(),
                                [](const Rect& f, double y) { return f.maxY() <= y; });
  std::map<int, std::shared_ptr<View>> now;
  std::vector<int> appearing;
  // The loop stops at the first row that begins at or below the bottom of the visible area.
  for (auto it = first; it != frames_.end() && it->minY() < visibleArea.maxY(); ++it) {
    const int item = static_cast<int>(it - frames_.begin());
    if (!it->intersects(visibleArea)) continue;
    if (auto kept = visible_.find(item); kept != visible_.end()) {
      now[item] = kept->second;
      visible_.erase(kept);
    } else {
      appearing.push_back(item);
    }
  }
  // What remains in visible_ are the rows that left the visible area.
  for (auto& [item, cell] : visible_) {
    if (auto id = identifiers_.find(cell.get()); id != identifiers_.end())
      reusePool_[id->second].push_back(cell);
  }
  visible_ = std::move(now);
  auto source = dataSource_.lock();
  if (!source) return;
  for (int item : appearing) {
    auto cell = source->cellForItem(*this, item);
    // A row given no cell stays out of visible_, so the next update asks for it again.
    if (!cell) continue;
    cell->setFrame(frames_[item]);
    visible_[item] = cell;
    source->willDisplayCell(*this, *cell, item);
  }
}

}  // namespace tlk::ui
