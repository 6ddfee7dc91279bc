/*
 * Turns the real-time network and processor samples into report dictionaries and keeps the share
 * of readings that found the network reachable.
 */
#include "CallQualityReport/Models/TLKQRealTimeDataModels.h"

#include "Runtime/Dict.h"

namespace tlk {

namespace {

// Only min, max and average are kept from the full statistics dictionary.
Dict minMaxAverage(const TLKQualityData& data) {
  Dict full = data.toDictionary();
  Dict d = Dict::object();
  d["min"] = full["min"];
  d["max"] = full["max"];
  d["average"] = full["average"];
  return d;
}

}  // namespace

void TLKQRNetworkDataModel::setNetworkReachable(int32_t reachable) {
  // Every reading counts toward the total, and any non-zero value counts as reachable.
  ++networkReachableTotal;
  if (reachable != 0) ++networkReachableCount;
}

double TLKQRNetworkDataModel::networkReachableRate() const {
  // With no readings the rate is 0 instead of a division by zero. Example: 45 reachable readings
  // out of 60 give 75.0.
  if (networkReachableTotal == 0) return 0;
  return 100.0 * networkReachableCount / networkReachableTotal;
}

Dict TLKQRNetworkDataModel::toDictionary() const {
  Dict d = Dict::object();
  d["score"] = minMaxAverage(scroe);
  d["ld"] = minMaxAverage(lostDown);
  d["lu"] = minMaxAverage(lostUp);
  d["jc"] = minMaxAverage(jitterCount);
  d["RTT"] = minMaxAverage(RTT);
  d["bwu"] = minMaxAverage(bandWidthUp);
  d["bwd"] = minMaxAverage(bandWidthDown);
  d["jlr"] = minMaxAverage(jitterBufferLostRate);
  d["nwr"] = networkReachableRate();
  return d;
}

Dict TLKQRCPUDataModel::toDictionary() const {
  Dict d = Dict::object();
  // The processor fields keep the full statistics dictionaries, unlike the network fields.
  d["total"] = total.toDictionary();
  d["total_self"] = totalSelf.toDictionary();
  return d;
}

}  // namespace tlk
