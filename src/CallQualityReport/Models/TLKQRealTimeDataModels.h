#pragma once

#include <cstdint>

#include "CallQualityReport/Models/Common/TLKQualityData.h"
#include "Runtime/DictFwd.h"

namespace tlk {

// Network samples of one minute of the real-time report.
struct TLKQRNetworkDataModel {
  TLKQualityData scroe, lostDown, lostUp, jitterCount, RTT, bandWidthUp, bandWidthDown, jitterBufferLostRate;
  int32_t networkReachableCount = 0;
  int32_t networkReachableTotal = 0;

  void setNetworkReachable(int32_t reachable);
  // 100 × reachable / total, 0 without samples.
  double networkReachableRate() const;
  // {"score", "ld", "lu", "jc", "RTT", "bwu", "bwd", "jlr": {"min", "max", "average"}, "nwr"}
  Dict toDictionary() const;
};

// Processor samples of one minute of the real-time report.
struct TLKQRCPUDataModel {
  TLKQualityData total, totalSelf;

  // {"total", "total_self"}: full statistics.
  Dict toDictionary() const;
};

}  // namespace tlk
