/*
 * Builds whiteboard elements for tests. makeElement sets every header field to a fixed value and,
 * when points are given, encodes them one by one into a new data buffer with appendPoint. zigzag
 * supplies such points, setBytes replaces the buffer with raw bytes, and makeGroup wraps existing
 * elements as the sub-elements of a combination element.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Data/TLKWhiteboardElement.h"

namespace tlk::test {

using ElementPtr = std::shared_ptr<TLKWhiteboardElement>;

inline ElementPtr makeElement(int32_t type, std::vector<ui::Point> pts = {}) {
  auto e = std::make_shared<TLKWhiteboardElement>();
  e->type = type;
  e->status = TLKWhiteboardElementStatusNormal;
  e->wbid = 1;
  e->eid = 7;
  e->uid = 1001;
  e->timestamp = 1767225600123;
  e->color = static_cast<int32_t>(0xFFFF0000u);
  e->size = 50;
  if (!pts.empty()) {
    e->data = std::make_shared<TLKWhiteboardElement::Bytes>();
    for (auto p : pts) TLKWhiteboardElement::appendPoint(*e->data, p);
  }
  return e;
}

inline std::vector<ui::Point> zigzag(int n) {
  std::vector<ui::Point> pts;
  // x grows by 0.01 per point while y alternates and creeps up: point 0 is (0.1, 0.2), point 1 is
  // (0.11, 0.251).
  for (int i = 0; i < n; ++i) pts.push_back({0.1 + i * 0.01, 0.2 + (i % 2) * 0.05 + i * 0.001});
  return pts;
}

inline void setBytes(const ElementPtr& e, const std::string& s) {
  e->data = std::make_shared<TLKWhiteboardElement::Bytes>(s.begin(), s.end());
}

inline ElementPtr makeGroup(std::vector<ElementPtr> members) {
  auto g = makeElement(TLKWhiteboardElementTypeCombination);
  g->combineAttribute = 0;
  g->subElements = std::make_shared<TLKWhiteboardElement::ElementList>(std::move(members));
  return g;
}

}  // namespace tlk::test
