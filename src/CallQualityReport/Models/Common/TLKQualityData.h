#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "CallQualityReport/Models/Common/TLKQModelProtocol.h"
#include "Runtime/DictFwd.h"

namespace tlk {

class MetrixAccumulator;
class PXMetrixItemHistoryAccumulator;

// `value` rounded to five decimals, as single precision.
float safeToFloat(double value);

// The statistic of every quality figure: min, max, average, total and median of the samples offered.
// The first five samples are kept exactly; from the sixth on a running accumulator takes over, so a
// statistic costs constant memory however long the call lasts. Negative samples are refused and
// only mark the statistic, whose minimum then reads -1. Every published value is rounded to five
// decimals.
class TLKQualityData final : public TLKQModelProtocol {
 public:
  TLKQualityData();
  ~TLKQualityData() override;
  TLKQualityData(const TLKQualityData&) = delete;
  TLKQualityData& operator=(const TLKQualityData&) = delete;

  // A NaN counts as 0.
  void addDoubleData(double value);

  float min() const;
  float max() const;
  float average() const;
  float median() const;
  float total() const;
  bool containLessThanZero() const { return containLessThanZero_; }

  // {"min", "max", "average", "total", "median"}; "min" is the integer -1 after a negative sample.
  Dict toDictionary() const override;
  // "min:%@,max:%@,total:%@,median:%@.average:%@"
  std::string description() const;

 private:
  struct Raw {
    double min, max, average, median, total;
  };
  Raw raw() const;

  std::mutex mutex_;
  std::unique_ptr<MetrixAccumulator> metrix_;
  std::unique_ptr<PXMetrixItemHistoryAccumulator> metrixCxx_;
  bool containLessThanZero_ = false;
};

}  // namespace tlk
