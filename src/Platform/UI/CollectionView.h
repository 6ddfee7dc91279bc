#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/View.h"

namespace tlk::ui {

class CollectionView;

struct LayoutAttributes {
  int item = 0;
  Rect frame;  // in the list's content coordinates
};

// What a list asks of its owner; the list holds it weakly.
class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual int numberOfItems(CollectionView& list) = 0;
  virtual Size sizeForItem(CollectionView& list, int item) = 0;
  // A cell for the item, usually from `dequeueReusableCell`.
  virtual std::shared_ptr<View> cellForItem(CollectionView& list, int item) = 0;
  virtual void willDisplayCell(CollectionView& /*list*/, View& /*cell*/, int /*item*/) {}
};

// A vertical, scrolling list of cells in one section, one item per row. Cells exist for the items
// that meet the visible area (the bounds at the content offset) and go back to a reuse pool when
// they leave it. Main thread only.
class CollectionView : public View {
 public:
  using CellFactory = std::function<std::shared_ptr<View>()>;

  void setDataSource(std::weak_ptr<CollectionViewDataSource> dataSource) {
    dataSource_ = std::move(dataSource);
  }
  void registerCell(const std::string& reuseIdentifier, CellFactory factory);
  // A pooled cell of that kind, or a new one.
  std::shared_ptr<View> dequeueReusableCell(const std::string& reuseIdentifier);

  // Space between consecutive rows; may be negative.
  void setLineSpacing(double spacing) { lineSpacing_ = spacing; }
  double lineSpacing() const { return lineSpacing_; }

  // Reads the items again and rebuilds the visible cells.
  void reloadData();
  Point contentOffset() const { return contentOffset_; }
  void setContentOffset(Point offset, bool animated);
  bool lastScrollAnimated() const { return lastScrollAnimated_; }

  int numberOfItems() const { return static_cast<int>(frames_.size()); }
  // Null frame for an item that does not exist.
  LayoutAttributes layoutAttributesForItem(int item) const;
  // Visible items in order, with their cells.
  const std::map<int, std::shared_ptr<View>>& visibleCells() const { return visible_; }

 private:
  void updateVisibleCells();

  std::weak_ptr<CollectionViewDataSource> dataSource_;
  std::map<std::string, CellFactory> factories_;
  std::map<std::string, std::vector<std::shared_ptr<View>>> reusePool_;
  std::map<const View*, std::string> identifiers_;
  double lineSpacing_ = 0;
  Point contentOffset_;
  bool lastScrollAnimated_ = false;
  std::vector<Rect> frames_;
  std::map<int, std::shared_ptr<View>> visible_;
};

}  // namespace tlk::ui
