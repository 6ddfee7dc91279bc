#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "CallQualityReport/Models/Common/TLKQualityData.h"

namespace tlk {

// Time from the call's start until it joined its session.
struct TLKJoinSession final : public TLKQModelProtocol {
  void joinSessionStart(int64_t timeMs) { startMs = timeMs; }
  void joinSessionSuccess(int64_t timeMs);
  Dict toDictionary() const override;

  int64_t startMs = 0;
  int64_t cost_time = 0;
  bool success = false;
};

// Time from asking a member for video until its first key frame arrived.
class TLKFirstRequestVideo final : public TLKQModelProtocol {
 public:
  void setNoVideoUid(int64_t uid) { noVideo_.insert(uid); }
  void requestUid(int64_t uid, int64_t timeMs);
  void receiveIFrameForUid(int64_t uid, int64_t timeMs);
  int64_t cost_time() const;
  int32_t request() const { return request_; }
  int32_t success() const { return success_; }
  Dict toDictionary() const override;

 private:
  std::set<int64_t> noVideo_;
  std::map<int64_t, int64_t> requestTimes_;
  TLKQualityData costs_;
  int32_t request_ = 0;
  int32_t success_ = 0;
};

// Bytes received ("in") and sent ("out") per tick, from the transport's cumulative counters.
class TLKTraffic final : public TLKQModelProtocol {
 public:
  void setP2pinInt(int64_t v) { p2pin_ = v; }
  void setP2pforwardoutInt(int64_t v) { p2pforwardout_ = v; }
  void setRelay_in_int(int64_t v) { relay_in_ = v; }
  void setRelay_out_int(int64_t v) { relay_out_ = v; }
  void calculate();

  const TLKQualityData& in() const { return in_; }
  const TLKQualityData& out() const { return out_; }
  Dict toDictionary() const override;

 private:
  int64_t p2pin_ = 0, p2pforwardout_ = 0, relay_in_ = 0, relay_out_ = 0;
  int64_t lastIn_ = 0, lastOut_ = 0;
  TLKQualityData in_, out_;
};

// The call's network scores: all of them in "total", and from the eleventh on in groups of ten.
class TLKCoreNetworkQuality final : public TLKQModelProtocol {
 public:
  void recordScore(int32_t score);
  Dict toDictionary() const override;

 private:
  TLKQualityData total_;
  std::vector<std::unique_ptr<TLKQualityData>> sub_;
  int32_t count_ = 0;
};

struct TLKCore final : public TLKQModelProtocol {
  TLKQualityData audio_caton_rate;
  TLKQualityData video_caton_rate;
  TLKFirstRequestVideo first_request_video;
  TLKJoinSession join_session;
  TLKTraffic traffic;
  TLKCoreNetworkQuality network_quality;

  Dict toDictionary() const override;
};

}  // namespace tlk
