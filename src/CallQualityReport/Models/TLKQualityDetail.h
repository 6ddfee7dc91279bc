#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "CallQualityReport/Models/TLKVideoStream.h"

namespace tlk {

// One remote member's figures. Only what was measured is written.
class TLKQualityDetailInfo final : public TLKQModelProtocol {
 public:
  explicit TLKQualityDetailInfo(int64_t uid) : uid_(uid) {}

  // Sets one written key (for example "audio_caton_rate_float" or "XLA_RTT").
  void set(const std::string& key, Dict value) { values_[key] = std::move(value); }
  bool has(const std::string& key) const;
  // The received main stream; written as "video_in" once anything was recorded into it.
  TLKQVideoStream& videoIn() {
    hasVideoIn_ = true;
    return videoIn_;
  }

  Dict toDictionary() const override;

 private:
  int64_t uid_;
  Dict values_ = Dict::object();
  bool hasVideoIn_ = false;
  TLKQVideoStream videoIn_;
};

// The report's "detail": one info per remote member.
class TLKQualityDetail {
 public:
  TLKQualityDetailInfo& infoForUid(int64_t uid);
  const std::map<int64_t, std::unique_ptr<TLKQualityDetailInfo>>& infos() const { return infos_; }
  Dict toArray() const;

 private:
  std::map<int64_t, std::unique_ptr<TLKQualityDetailInfo>> infos_;
};

}  // namespace tlk
