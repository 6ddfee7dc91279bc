#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CallQualityReport/Models/Common/TLKQModelProtocol.h"

namespace tlk {

// The call's circumstances: device, versions, network and the call's identity. Strings never set
// are written with their defaults.
struct TLKCondition final : public TLKQModelProtocol {
  std::string app_version;
  std::string sdk_version;
  std::string platform;
  std::string appid;
  std::string audio_coding;
  std::string countrycode = "86";
  std::string network = "wifi";
  std::string phone_name;
  std::string phone_version;
  std::vector<std::string> relay_list;
  int64_t session_end_time = 0;
  int64_t session_start_time = 0;
  std::string sessionid;
  std::string video_coding;
  std::string uid;
  int32_t denoise_level = 0;
  std::string uuid;  // lower-case, made with the report
  double screen_rate = 1;
  double screenWidth = 0, screenHeight = 0;

  int64_t duration() const { return session_end_time - session_start_time; }
  Dict toDictionary() const override;
};

}  // namespace tlk
