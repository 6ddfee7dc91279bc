/*
 * Fills and writes the core quality models: the time to join the session, each member's
 * first-video latency, traffic per tick taken from cumulative counters, and network scores grouped
 * by ten. Each model keeps its own state, and TLKCore writes them under fixed keys. Calls must
 * come in the order each model pairs them: start before success, and marking and request before
 * the key frame.
 */
#include "CallQualityReport/Models/TLKCore.h"

#include "Runtime/Dict.h"

namespace tlk {

void TLKJoinSession::joinSessionSuccess(int64_t timeMs) {
  // joinSessionStart must come first; otherwise startMs is 0 and cost_time becomes the absolute
  // time.
  cost_time = timeMs - startMs;
  success = true;
}

Dict TLKJoinSession::toDictionary() const {
  return Dict{{"cost_time", cost_time}, {"success", success}};
}

void TLKFirstRequestVideo::requestUid(int64_t uid, int64_t timeMs) {
  // Only members marked by setNoVideoUid are timed, and a repeated request before the key frame
  // keeps the first request time.
  if (!noVideo_.contains(uid) || requestTimes_.contains(uid)) return;
  requestTimes_[uid] = timeMs;
  ++request_;
}

void TLKFirstRequestVideo::receiveIFrameForUid(int64_t uid, int64_t timeMs) {
  auto it = requestTimes_.find(uid);
  if (it == requestTimes_.end()) return;
  costs_.addDoubleData(static_cast<double>(timeMs - it->second));
  requestTimes_.erase(it);
  // Removing the member means that a later request for it is not timed until setNoVideoUid marks
  // it again.
  noVideo_.erase(uid);
  ++success_;
}

int64_t TLKFirstRequestVideo::cost_time() const {
  // The average cost in ms, truncated: costs of 120 and 135 average 127.5, which is reported as
  // 127.
  return success_ == 0 ? 0 : static_cast<int64_t>(costs_.average());
}

Dict TLKFirstRequestVideo::toDictionary() const {
  return Dict{{"cost_time", cost_time()}, {"request", request_}, {"success", success_}};
}

void TLKTraffic::calculate() {
  const int64_t inSum = p2pin_ + relay_in_;
  const int64_t outSum = p2pforwardout_ + relay_out_;
  // Each call measures the change since the previous call. Cumulative totals of 5000 and then 8000
  // give samples of 5000 and 3000. A counter that goes down gives a negative delta, which
  // TLKQualityData refuses and marks with a minimum of -1.
  in_.addDoubleData(static_cast<double>(inSum - lastIn_));
  out_.addDoubleData(static_cast<double>(outSum - lastOut_));
  lastIn_ = inSum;
  lastOut_ = outSum;
}

Dict TLKTraffic::toDictionary() const {
  Dict d = Dict::object();
  d["in"] = in_.toDictionary();
  d["out"] = out_.toDictionary();
  d["p2pin"] = Dict{{"total", p2pin_}};
  d["p2pforwardout"] = Dict{{"total", p2pforwardout_}};
  d["relay_in"] = Dict{{"total", relay_in_}};
  d["relay_out"] = Dict{{"total", relay_out_}};
  return d;
}

void TLKCoreNetworkQuality::recordScore(int32_t score) {
  if (!sub_.empty()) sub_.back()->addDoubleData(score);
  total_.addDoubleData(score);
  // Groups only start after the tenth score: scores 1 to 10 go only to total_, and scores 11 to 20
  // fill the first group. A group opened by the last score stays empty and is written as such.
  if (++count_ == 10) {
    count_ = 0;
    sub_.push_back(std::make_unique<TLKQualityData>());
  }
}

Dict TLKCoreNetworkQuality::toDictionary() const {
  Dict sub = Dict::array();
  for (const auto& entry : sub_) sub.push_back(entry->toDictionary());
  return Dict{{"sub", std::move(sub)}, {"total", total_.toDictionary()}};
}

Dict TLKCore::toDictionary() const {
  Dict d = Dict::object();
  d["audio_caton_rate"] = audio_caton_rate.toDictionary();
  d["video_caton_rate"] = video_caton_rate.toDictionary();
  d["first_request_video"] = first_request_video.toDictionary();
  d["join_session"] = join_session.toDictionary();
  d["traffic"] = traffic.toDictionary();
  d["network_quality"] = network_quality.toDictionary();
  return d;
}

}  // namespace tlk
