/*
 * Builds the report's per-member detail entries: one is created on demand per uid, and all are
 * written in ascending uid order.
 */
#include "CallQualityReport/Models/TLKQualityDetail.h"

namespace tlk {

bool TLKQualityDetailInfo::has(const std::string& key) const {
  return values_.contains(key);
}

Dict TLKQualityDetailInfo::toDictionary() const {
  Dict d = Dict::object();
  d["uid"] = std::to_string(uid_);
  // "uid" is written as a string. "video_in" appears only once videoIn() has been called.
  for (const auto& [key, value] : values_.items()) d[key] = value;
  if (hasVideoIn_) d["video_in"] = videoIn_.toDictionary();
  return d;
}

TLKQualityDetailInfo& TLKQualityDetail::infoForUid(int64_t uid) {
  auto& info = infos_[uid];
  if (!info) info = std::make_unique<TLKQualityDetailInfo>(uid);
  return *info;
}

Dict TLKQualityDetail::toArray() const {
  Dict array = Dict::array();
  for (const auto& [uid, info] : infos_) array.push_back(info->toDictionary());
  return array;
}

}  // namespace tlk
