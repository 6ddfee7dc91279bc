/*
 * Keeps constant-memory statistics through Boost.Accumulators. The public accumulator owns one
 * implementation, chosen at construction by sample kind (int32 or double) and by whether extended
 * P-square quantiles are tracked. Every read is forwarded to that implementation. Samples of the
 * wrong kind are dropped in the wrapper before they reach it. A sum kept next to the Boost set
 * gives the average, and clean replaces the whole implementation with a fresh one of the same
 * variant.
 */
#include "CallQualityReport/Models/Common/PXMetrixItemHistoryAccumulator.h"

#include <array>
#include <cstddef>
#include <limits>
#include <type_traits>

#include <boost/accumulators/accumulators.hpp>
#include <boost/accumulators/statistics/count.hpp>
#include <boost/accumulators/statistics/extended_p_square.hpp>
#include <boost/accumulators/statistics/max.hpp>
#include <boost/accumulators/statistics/median.hpp>
#include <boost/accumulators/statistics/min.hpp>
#include <boost/accumulators/statistics/stats.hpp>

namespace tlk {

namespace ba = boost::accumulators;

// The Boost accumulator set behind one accumulator. Samples pass as doubles, which hold every
// 32-bit integer exactly; each variant stores them in its own sample type.
class PXMetrixItemHistoryAccumulatorImpl {
 public:
  virtual ~PXMetrixItemHistoryAccumulatorImpl() = default;
  virtual void add(double sample) = 0;
  virtual int32_t count() const = 0;
  virtual double min() const = 0;
  virtual double max() const = 0;
  virtual double avg() const = 0;
  virtual double median() const = 0;
  // Index into kQuantileProbabilities; 0 without quantiles.
  virtual double quantile(size_t index) const = 0;
};

namespace {

// The extended estimator tracks four probabilities; the last three are read back.
constexpr std::array<double, 4> kQuantileProbabilities = {0.5, 0.90, 0.95, 0.99};
// Indices into kQuantileProbabilities. Index 0, the 0.5 estimate, is tracked but never read,
// because the median comes from the separate P-square median feature.
constexpr size_t kQuantile90 = 1, kQuantile95 = 2, kQuantile99 = 3;

using BaseFeatures =
    ba::features<ba::tag::count, ba::tag::min, ba::tag::max, ba::tag::median(ba::with_p_square_quantile)>;
using QuantileFeatures =
    ba::features<ba::tag::count, ba::tag::min, ba::tag::max, ba::tag::median(ba::with_p_square_quantile),
                 ba::tag::extended_p_square>;

template <typename Sample, bool WithQuantiles>
class BoostAccumulatorImpl final : public PXMetrixItemHistoryAccumulatorImpl {
 public:
  // Both variants receive the same probabilities argument, but only the extended_p_square feature
  // reads it.
  BoostAccumulatorImpl() : set_(ba::tag::extended_p_square::probabilities = kQuantileProbabilities) {}

  void add(double sample) override {
    // For the int32 variant the double always comes from an int32 sample passed through add_int,
    // so the cast back is exact: add_int(7) gives 7.0, which gives 7.
    const auto value = static_cast<Sample>(sample);
    set_(value);
    // With int32 samples of 2000000000 and 2000000000, the int64 sum of 4000000000 stays exact.
    sum_ += value;
  }
  int32_t count() const override { return static_cast<int32_t>(ba::count(set_)); }
  double min() const override { return ba::min(set_); }
  double max() const override { return ba::max(set_); }
  double avg() const override {
    const int32_t n = count();
    // Returns NaN before any sample instead of dividing by zero.
    return n ? static_cast<double>(sum_) / n : std::numeric_limits<double>::quiet_NaN();
  }
  double median() const override { return ba::median(set_); }
  double quantile(size_t index) const override {
    if constexpr (WithQuantiles) {
      // Entry [index] estimates the quantile at kQuantileProbabilities[index]; for example, index
      // 3 gives the 0.99 quantile.
      return ba::extended_p_square(set_)[index];
    } else {
      return 0;
    }
  }

 private:
  ba::accumulator_set<Sample, std::conditional_t<WithQuantiles, QuantileFeatures, BaseFeatures>> set_;
  // Integer samples sum in 64 bits: a 32-bit sum overflows after a few large samples.
  std::conditional_t<std::is_integral_v<Sample>, int64_t, double> sum_ = 0;
};

template <typename Sample>
using PXMetrixItemHistoryAccumulatorImplWith4Qunt = BoostAccumulatorImpl<Sample, true>;

// The two flags pick one of the four variants; both are stored so that clean can rebuild the same
// one.
std::unique_ptr<PXMetrixItemHistoryAccumulatorImpl> makeImpl(bool isInt, bool quantile) {
  if (isInt) {
    if (quantile) return std::make_unique<PXMetrixItemHistoryAccumulatorImplWith4Qunt<int32_t>>();
    return std::make_unique<BoostAccumulatorImpl<int32_t, false>>();
  }
  if (quantile) return std::make_unique<PXMetrixItemHistoryAccumulatorImplWith4Qunt<double>>();
  return std::make_unique<BoostAccumulatorImpl<double, false>>();
}

}  // namespace

PXMetrixItemHistoryAccumulator::PXMetrixItemHistoryAccumulator(bool isInt, bool quantile)
    : isInt_(isInt), quantile_(quantile), impl_(makeImpl(isInt, quantile)) {}

PXMetrixItemHistoryAccumulator::~PXMetrixItemHistoryAccumulator() = default;

void PXMetrixItemHistoryAccumulator::add_int(int32_t sample) {
  // A double sample offered to an integer accumulator, or the reverse, is dropped without any
  // notice.
  if (isInt_) impl_->add(sample);
}

void PXMetrixItemHistoryAccumulator::add_double(double sample) {
  if (!isInt_) impl_->add(sample);
}

void PXMetrixItemHistoryAccumulator::clean() {
  // Rebuilding resets the count, extremes, sum and quantile markers together, so no figure can
  // keep a stale value.
  impl_ = makeImpl(isInt_, quantile_);
}

int32_t PXMetrixItemHistoryAccumulator::count() const {
  return impl_->count();
}

int32_t PXMetrixItemHistoryAccumulator::min_int() const {
  // The implementation returns double, which holds any int32 exactly, so the cast back loses
  // nothing.
  return isInt_ ? static_cast<int32_t>(impl_->min()) : 0;
}

int32_t PXMetrixItemHistoryAccumulator::max_int() const {
  return isInt_ ? static_cast<int32_t>(impl_->max()) : 0;
}

double PXMetrixItemHistoryAccumulator::min_double() const {
  return isInt_ ? 0 : impl_->min();
}

double PXMetrixItemHistoryAccumulator::max_double() const {
  return isInt_ ? 0 : impl_->max();
}

double PXMetrixItemHistoryAccumulator::avg() const {
  return impl_->avg();
}

double PXMetrixItemHistoryAccumulator::median() const {
  return impl_->median();
}

bool PXMetrixItemHistoryAccumulator::has_other_quantitle() const {
  return quantile_;
}

double PXMetrixItemHistoryAccumulator::quantile_90() const {
  // Without the quantile option the implementation returns 0 for all three quantiles.
  return impl_->quantile(kQuantile90);
}

double PXMetrixItemHistoryAccumulator::quantile_95() const {
  return impl_->quantile(kQuantile95);
}

double PXMetrixItemHistoryAccumulator::quantile_99() const {
  return impl_->quantile(kQuantile99);
}

}  // namespace tlk
