/*
 * Stores every added value and computes min, max, sum, average and median afresh from the stored
 * list on each call.
 */
#include "Transport/MetrixAccumulator.h"

#include <algorithm>
#include <numeric>

namespace tlk {

void MetrixAccumulator::add(double value) {
  values_.push_back(value);
}

double MetrixAccumulator::min() const {
  return values_.empty() ? 0 : *std::min_element(values_.begin(), values_.end());
}

double MetrixAccumulator::max() const {
  return values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end());
}

double MetrixAccumulator::sum() const {
  return std::accumulate(values_.begin(), values_.end(), 0.0);
}

double MetrixAccumulator::average() const {
  return values_.empty() ? 0 : sum() / static_cast<double>(values_.size());
}

double MetrixAccumulator::median() const {
  if (values_.empty()) return 0;
  // Sorts a copy so `values` keeps insertion order. For {5, 1, 3, 2} the copy is {1, 2, 3, 5}, mid
  // is 2, and the median is (2 + 3) / 2 = 2.5.
  std::vector<double> sorted = values_;
  std::sort(sorted.begin(), sorted.end());
  const size_t mid = sorted.size() / 2;
  return sorted.size() % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

}  // namespace tlk
