#pragma once

#include <cstddef>
#include <vector>

namespace tlk {

// Exact statistics over a handful of values: every value is kept, in insertion order. With no
// values every statistic is 0.
class MetrixAccumulator {
 public:
  void add(double value);

  size_t count() const { return values_.size(); }
  double min() const;
  double max() const;
  double sum() const;
  double average() const;
  // The middle value; the mean of the two middle values for an even count.
  double median() const;
  const std::vector<double>& values() const { return values_; }

 private:
  std::vector<double> values_;
};

}  // namespace tlk
