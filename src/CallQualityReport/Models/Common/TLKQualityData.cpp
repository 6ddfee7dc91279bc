/*
 * Gathers the statistic for one quality figure. The first five non-negative samples go into an
 * exact MetrixAccumulator. The sixth moves them into a real-valued PXMetrixItemHistoryAccumulator
 * without quantiles, and the exact accumulator is dropped. raw reads whichever of the two exists.
 * Each getter and toDictionary rounds through fixed five-decimal text made with std::to_chars, so
 * the output doesn't depend on the locale.
 */
#include "CallQualityReport/Models/Common/TLKQualityData.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "CallQualityReport/Models/Common/PXMetrixItemHistoryAccumulator.h"
#include "Runtime/Format.h"
#include "Transport/MetrixAccumulator.h"

namespace tlk {

namespace {

constexpr size_t kExactSamples = 5;

// Five decimals, whatever the process locale. The buffer holds the largest finite double in fixed
// notation.
class FiveDecimals {
 public:
  explicit FiveDecimals(double value) {
    // Fixed notation with precision 5: for example, 1.234567 becomes "1.23457".
    auto result = std::to_chars(buffer_, buffer_ + sizeof buffer_, value, std::chars_format::fixed, 5);
    length_ = static_cast<size_t>(result.ptr - buffer_);
  }

  // Values beyond T's range read as an infinity of their sign.
  template <typename T>
  T read(double value) const {
    T out{};
    auto result = std::from_chars(buffer_, buffer_ + length_, out);
    // For example, a text value of 1e39 read as float is out of range and comes back as +infinity.
    return result.ec == std::errc()
               ? out
               : std::copysign(std::numeric_limits<T>::infinity(), static_cast<T>(value));
  }

 private:
  char buffer_[400];
  size_t length_ = 0;
};

// The five-decimal value in double precision, so a report shows the rounded decimals themselves.
double published(double value) {
  return FiveDecimals(value).read<double>(value);
}

}  // namespace

float safeToFloat(double value) {
  return FiveDecimals(value).read<float>(value);
}

TLKQualityData::TLKQualityData() : metrix_(std::make_unique<MetrixAccumulator>()) {}

TLKQualityData::~TLKQualityData() = default;

void TLKQualityData::addDoubleData(double value) {
  // A NaN becomes 0 before the sign test, so it is counted as a sample of 0 and doesn't set the
  // negative flag.
  if (std::isnan(value)) value = 0;
  if (value < 0) {
    containLessThanZero_ = true;
    return;
  }
  std::lock_guard lock(mutex_);
  // metrix_ is null once the switch has happened. So this branch only runs while fewer than five
  // samples are stored: counts 0 to 4 store the sample here, and the sixth sample moves to the
  // code below.
  if (metrix_ && metrix_->count() < kExactSamples) {
    metrix_->add(value);
    return;
  }
  if (!metrixCxx_) {
    metrixCxx_ = std::make_unique<PXMetrixItemHistoryAccumulator>(false, false);
    // Replaying the five stored samples keeps the count, minimum, maximum and sum continuous; from
    // here on the median is a P-square estimate.
    for (double stored : metrix_->values()) metrixCxx_->add_double(stored);
    metrix_.reset();
  }
  metrixCxx_->add_double(value);
}

TLKQualityData::Raw TLKQualityData::raw() const {
  Raw r{};
  if (metrix_) {
    r = {metrix_->min(), metrix_->max(), metrix_->average(), metrix_->median(), metrix_->sum()};
  } else {
    r = {metrixCxx_->min_double(), metrixCxx_->max_double(), metrixCxx_->avg(), metrixCxx_->median(),
         metrixCxx_->avg() * metrixCxx_->count()};
  }
  if (containLessThanZero_) r.min = -1;
  return r;
}

float TLKQualityData::min() const {
  return safeToFloat(raw().min);
}

float TLKQualityData::max() const {
  return safeToFloat(raw().max);
}

float TLKQualityData::average() const {
  return safeToFloat(raw().average);
}

float TLKQualityData::median() const {
  return safeToFloat(raw().median);
}

float TLKQualityData::total() const {
  return safeToFloat(raw().total);
}

Dict TLKQualityData::toDictionary() const {
  const Raw r = raw();
  Dict d = Dict::object();
  if (containLessThanZero_) {
    // The marker -1 is written as an integer and bypasses the five-decimal rounding.
    d["min"] = -1;
  } else {
    d["min"] = published(r.min);
  }
  d["max"] = published(r.max);
  d["average"] = published(r.average);
  d["total"] = published(r.total);
  d["median"] = published(r.median);
  return d;
}

std::string TLKQualityData::description() const {
  return format("min:%@,max:%@,total:%@,median:%@.average:%@", min(), max(), total(), median(), average());
}

}  // namespace tlk
