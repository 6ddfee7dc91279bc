#pragma once

#include <cstdint>

#include "CallQualityReport/Models/Common/TLKQualityData.h"
#include "CallQualityReport/Models/TLKP2PInfo.h"
#include "CallQualityReport/Models/TLKVideoStream.h"

namespace tlk {

// One direction of the link, one sample a second.
struct TLKLinkQuality final : public TLKQModelProtocol {
  TLKQualityData bandwidth, lost_package_rate, rtt;
  Dict toDictionary() const override;
};

struct TLKNetworkQuality final : public TLKQModelProtocol {
  TLKLinkQuality in, out;
  Dict toDictionary() const override;
};

// A figure across members: each member's maximum, median and average are samples.
struct TLKCrossMemberStats final : public TLKQModelProtocol {
  TLKQualityData max, median, average;
  // With `integers` every value is cut to a whole number first; `maxAsInteger` cuts only the maximum.
  void add(const TLKQualityData& member, bool integers, bool maxAsInteger = false);
  Dict toDictionary() const override;
};

// Device and own processor load once a second; "totalUpper80" counts seconds at 80 % or more.
class TLKCPUUsage final : public TLKQModelProtocol {
 public:
  void recordCPUUsage(float cpuUsage, float cpuUsageSelf);
  void setCallDurationMs(int64_t durationMs);
  int32_t totalUpper80() const { return totalUpper80_; }
  double ratio_80() const { return ratio_80_; }
  Dict toDictionary() const override;

 private:
  TLKQualityData total_, total_self_;
  int32_t totalUpper80_ = 0;
  double ratio_80_ = 0;
};

struct TLKImportant final : public TLKQModelProtocol {
  TLKNetworkQuality network_quality;
  TLKCrossMemberStats audio_caton_duration, video_caton_duration;
  TLKCrossMemberStats audio_caton_interval, video_caton_interval;
  TLKCrossMemberStats jitter_state, jitter_buffer_loss_rate, video_skip_frame_rate, video_decode_cost_time;
  Dict video_encode_cost_thumb = TLKQualityData().toDictionary();
  Dict video_encode_cost_main = TLKQualityData().toDictionary();
  Dict audio_output_bit_rate = TLKQualityData().toDictionary();
  TLKQVideoStream video_output_thumb, video_output_main;
  TLKCPUUsage cpu_usage;
  double send_redundant_rate = 0;
  TLKP2PInfo p2pInfo;

  Dict toDictionary() const override;
};

}  // namespace tlk
