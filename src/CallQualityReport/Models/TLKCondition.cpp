/*
 * Writes the call's circumstances as one dictionary with one key per field. The screen width and
 * height are joined into a single "screen_size" text, while relay_list is written as a list.
 */
#include "CallQualityReport/Models/TLKCondition.h"

#include "Runtime/Dict.h"
#include "Runtime/Format.h"

namespace tlk {

Dict TLKCondition::toDictionary() const {
  Dict d = Dict::object();
  d["app_version"] = app_version;
  d["sdk_version"] = sdk_version;
  d["platform"] = platform;
  d["appid"] = appid;
  d["audio_coding"] = audio_coding;
  d["countrycode"] = countrycode;
  d["network"] = network;
  d["phone_name"] = phone_name;
  d["phone_version"] = phone_version;
  d["relay_list"] = relay_list;
  d["session_end_time"] = session_end_time;
  d["session_start_time"] = session_start_time;
  d["sessionid"] = sessionid;
  d["video_coding"] = video_coding;
  d["uid"] = uid;
  d["denoise_level"] = denoise_level;
  d["uuid"] = uuid;
  d["screen_rate"] = screen_rate;
  // Each side is written with two decimals, so a width of 375 and a height of 812 give
  // "375.00*812.00".
  d["screen_size"] = format("%.2f*%.2f", screenWidth, screenHeight);
  return d;
}

}  // namespace tlk
