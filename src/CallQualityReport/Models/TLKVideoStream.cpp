/*
 * Tracks a stream's smallest and largest picture area and writes them with its rate statistics.
 */
#include "CallQualityReport/Models/TLKVideoStream.h"

#include <algorithm>

#include "Runtime/Format.h"

namespace tlk {

void TLKQVideoSizeRecord::recordWidth(int32_t width, int32_t height) {
  // The larger side comes first, so 720×1280 and 1280×720 are one size. On equal areas, the size
  // seen first is kept.
  const Size size{std::max<int64_t>(width, height), std::min<int64_t>(width, height)};
  if (!any_ || size.area() < min_.area()) min_ = size;
  if (!any_ || size.area() > max_.area()) max_ = size;
  any_ = true;
}

Dict TLKQVideoSizeRecord::toDictionary() const {
  // Before any record, both "min" and "max" are empty strings.
  auto text = [this](const Size& s) { return any_ ? format("%ld*%ld", s.a, s.b) : std::string(); };
  return Dict{{"min", text(min_)}, {"max", text(max_)}};
}

Dict TLKQVideoStream::toDictionary() const {
  return Dict{{"size", size.toDictionary()}, {"frame_rate", frame_rate}, {"bit_rate", bit_rate}};
}

}  // namespace tlk
