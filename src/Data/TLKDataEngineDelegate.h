#pragma once

#include <cstdint>
#include <span>

#include "Data/TLKDataFrameContext.h"

namespace tlk {

// Receives every data-channel message that is not a whiteboard command, on the transport's thread.
class TLKDataEngineDelegate {
 public:
  virtual ~TLKDataEngineDelegate() = default;
  virtual void onDataReceived(std::span<const uint8_t> data, const TLKDataFrameContext& context,
                              int64_t from) = 0;
};

}  // namespace tlk
