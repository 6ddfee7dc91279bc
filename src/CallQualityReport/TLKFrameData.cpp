/*
 * Keeps, for each of the two object types, the ids of objects whose log is still awaited and the
 * logs delivered so far, and turns them into a dictionary. registerObj adds an id and addData
 * stores a log and drops the sender's id, so audioCount and videoCount reach zero once every
 * registered object has delivered.
 */
#include "CallQualityReport/TLKFrameData.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tlk {

TLKFrameData::Objects* TLKFrameData::objectsOf(int32_t type) {
  // Reuses the const lookup; casting the constness away is allowed because this overload only runs
  // on a non-const object.
  return const_cast<Objects*>(static_cast<const TLKFrameData*>(this)->objectsOf(type));
}

const TLKFrameData::Objects* TLKFrameData::objectsOf(int32_t type) const {
  switch (type) {
    case TLKFrameDataTypeAudio:
      return &audio_;
    case TLKFrameDataTypeVideo:
      return &video_;
    default:
      return nullptr;
  }
}

void TLKFrameData::registerObj(int32_t type, std::string oid) {
  if (Objects* o = objectsOf(type)) o->objects.push_back(std::move(oid));
}

bool TLKFrameData::containObj(const std::string& oid, int32_t type) const {
  const Objects* o = objectsOf(type);
  return o && std::find(o->objects.begin(), o->objects.end(), oid) != o->objects.end();
}

void TLKFrameData::addData(int32_t type, int64_t uid, const std::optional<std::string>& data,
                           const std::string& fromOid) {
  Objects* o = objectsOf(type);
  if (!o || !data) return;
  // The log is kept only for a positive uid, but the sender leaves the waiting list either way;
  // std::erase drops every copy of the id, so an object registered twice goes at once.
  if (uid > 0) o->logs.push_back({std::to_string(uid), *data});
  std::erase(o->objects, fromOid);
}

Dict TLKFrameData::toDictionary() const {
  auto logsOf = [](const Objects& o) {
    Dict logs = Dict::array();
    for (const Log& l : o.logs) logs.push_back(Dict{{"uid", l.uid}, {"log", l.log}});
    return logs;
  };
  Dict d = Dict::object();
  d["session_id"] = sessionId_;
  d["uid"] = uid_;
  d["report_time"] = report_time_;
  d["audio"] = logsOf(audio_);
  d["video"] = logsOf(video_);
  return d;
}

}  // namespace tlk
