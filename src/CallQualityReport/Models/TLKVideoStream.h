#pragma once

#include <cstdint>

#include "CallQualityReport/Models/Common/TLKQualityData.h"
#include "Runtime/Dict.h"

namespace tlk {

// Smallest and largest picture area of a stream, written "%ld*%ld" with the larger side first.
class TLKQVideoSizeRecord final : public TLKQModelProtocol {
 public:
  void recordWidth(int32_t width, int32_t height);
  Dict toDictionary() const override;

 private:
  struct Size {
    int64_t a = 0, b = 0;
    int64_t area() const { return a * b; }
  };
  bool any_ = false;
  Size min_, max_;
};

// One video stream: picture sizes and, once the call is finished, its frame-rate and bitrate
// statistics.
struct TLKQVideoStream final : public TLKQModelProtocol {
  TLKQVideoSizeRecord size;
  Dict frame_rate = TLKQualityData().toDictionary();
  Dict bit_rate = TLKQualityData().toDictionary();

  Dict toDictionary() const override;
};

}  // namespace tlk
