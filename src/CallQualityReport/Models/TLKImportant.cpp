/*
 * Writes the important quality figures of a call. TLKCrossMemberStats feeds each member's max,
 * median and average into three statistics of their own, so a report shows how these per-member
 * values spread. TLKCPUUsage counts high-load samples and turns them into a share of call time
 * when setCallDurationMs is called.
 */
#include "CallQualityReport/Models/TLKImportant.h"

#include <algorithm>
#include <cmath>

namespace tlk {

Dict TLKLinkQuality::toDictionary() const {
  return Dict{{"bandwidth", bandwidth.toDictionary()},
              {"lost_package_rate", lost_package_rate.toDictionary()},
              {"rtt", rtt.toDictionary()}};
}

Dict TLKNetworkQuality::toDictionary() const {
  return Dict{{"in", in.toDictionary()}, {"out", out.toDictionary()}};
}

void TLKCrossMemberStats::add(const TLKQualityData& member, bool integers, bool maxAsInteger) {
  // Truncates toward zero; for example, 12.9 becomes 12.
  auto cut = [](float v) { return std::trunc(static_cast<double>(v)); };
  // maxAsInteger truncates only the maximum, while integers truncates all three values.
  max.addDoubleData(integers || maxAsInteger ? cut(member.max()) : member.max());
  median.addDoubleData(integers ? cut(member.median()) : member.median());
  average.addDoubleData(integers ? cut(member.average()) : member.average());
}

Dict TLKCrossMemberStats::toDictionary() const {
  return Dict{
      {"max", max.toDictionary()}, {"median", median.toDictionary()}, {"average", average.toDictionary()}};
}

void TLKCPUUsage::recordCPUUsage(float cpuUsage, float cpuUsageSelf) {
  if (std::isnan(cpuUsage)) cpuUsage = 0;
  if (std::isnan(cpuUsageSelf)) cpuUsageSelf = 0;
  // Only the process's own usage is capped at 100; the total is recorded as given.
  const float own = std::min(cpuUsageSelf, 100.0f);
  total_.addDoubleData(cpuUsage);
  total_self_.addDoubleData(own);
  // A sample counts as high load when either figure reaches 80.
  if (cpuUsage >= 80 || own >= 80) ++totalUpper80_;
}

// Each counted sample stands for one second, so 30 high-load samples in a 60000 ms call give 30 ×
// 1000 / 60000 × 100 = 50. The ratio only reflects samples recorded before this call.
void TLKCPUUsage::setCallDurationMs(int64_t durationMs) {
  // Percentage of the call's seconds under high load; in floating point, since integer order would
  // truncate every realistic value to 0.
  ratio_80_ = durationMs > 0
                  ? static_cast<double>(totalUpper80_) * 1000.0 / static_cast<double>(durationMs) * 100.0
                  : 0;
}

Dict TLKCPUUsage::toDictionary() const {
  return Dict{{"total", total_.toDictionary()},
              {"total_self", total_self_.toDictionary()},
              {"totalUpper80", totalUpper80_},
              {"ratio_80", ratio_80_}};
}

Dict TLKImportant::toDictionary() const {
  Dict d = Dict::object();
  d["network_quality"] = network_quality.toDictionary();
  d["audio_caton_duration"] = audio_caton_duration.toDictionary();
  d["video_caton_duration"] = video_caton_duration.toDictionary();
  d["audio_caton_interval"] = audio_caton_interval.toDictionary();
  d["video_caton_interval"] = video_caton_interval.toDictionary();
  d["jitter_state"] = jitter_state.toDictionary();
  d["jitter_buffer_loss_rate"] = jitter_buffer_loss_rate.toDictionary();
  d["video_skip_frame_rate"] = video_skip_frame_rate.toDictionary();
  d["video_decode_cost_time"] = video_decode_cost_time.toDictionary();
  d["video_encode_cost_time"] = Dict{{"thumb", video_encode_cost_thumb}, {"main", video_encode_cost_main}};
  d["audio_output"] = Dict{{"bit_rate", audio_output_bit_rate}};
  d["video_output"] =
      Dict{{"thumb", video_output_thumb.toDictionary()}, {"main", video_output_main.toDictionary()}};
  d["cpu_usage"] = cpu_usage.toDictionary();
  d["send_redundant_rate"] = send_redundant_rate;
  d["p2pInfo"] = p2pInfo.toDictionary();
  return d;
}

}  // namespace tlk
