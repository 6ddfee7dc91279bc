#pragma once

#include <cstdint>
#include <memory>

namespace tlk {

class PXMetrixItemHistoryAccumulatorImpl;

// Running count, minimum, maximum, mean and P-square median of integer or real samples, in constant
// memory; optionally also P-square estimates of the 0.90, 0.95 and 0.99 quantiles. The sample kind
// and the quantile option are fixed at construction; samples of the other kind are ignored.
class PXMetrixItemHistoryAccumulator {
 public:
  PXMetrixItemHistoryAccumulator(bool isInt, bool quantile);
  virtual ~PXMetrixItemHistoryAccumulator();
  PXMetrixItemHistoryAccumulator(const PXMetrixItemHistoryAccumulator&) = delete;
  PXMetrixItemHistoryAccumulator& operator=(const PXMetrixItemHistoryAccumulator&) = delete;

  virtual void add_int(int32_t sample);
  virtual void add_double(double sample);
  // Back to the initial state, keeping both settings.
  virtual void clean();
  virtual int32_t count() const;
  // Extremes of the accumulator's own kind; 0 for the other kind. Before any sample the minimum is
  // the kind's largest value and the maximum its smallest.
  virtual int32_t min_int() const;
  virtual int32_t max_int() const;
  virtual double min_double() const;
  virtual double max_double() const;
  // Sum / count (not a number before any sample).
  virtual double avg() const;
  virtual double median() const;
  virtual bool has_other_quantitle() const;
  // 0 without the quantile option.
  virtual double quantile_90() const;
  virtual double quantile_95() const;
  virtual double quantile_99() const;

  bool isInt() const { return isInt_; }

 private:
  bool isInt_;
  bool quantile_;
  std::unique_ptr<PXMetrixItemHistoryAccumulatorImpl> impl_;
};

}  // namespace tlk
