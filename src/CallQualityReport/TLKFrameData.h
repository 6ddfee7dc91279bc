#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Runtime/DictFwd.h"

namespace tlk {

// Object types of a call's frame data.
enum : int32_t {
  TLKFrameDataTypeAudio = 0,  // jitter buffers
  TLKFrameDataTypeVideo = 1,  // render schedulers
};

// Diagnostic logs of one call: the jitter buffers and render schedulers register when they are
// made and deliver their history log when they go away. Used only on the quality queue.
class TLKFrameData {
 public:
  TLKFrameData(int64_t sessionId, int64_t uid) : sessionId_(sessionId), uid_(uid) {}

  // Types other than audio and video are ignored throughout.
  void registerObj(int32_t type, std::string oid);
  bool containObj(const std::string& oid, int32_t type) const;
  // A delivered log: kept when the uid is positive; the object is no longer waited for. Without a
  // text nothing changes.
  void addData(int32_t type, int64_t uid, const std::optional<std::string>& data, const std::string& fromOid);

  // Objects whose log is still outstanding.
  size_t audioCount() const { return audio_.objects.size(); }
  size_t videoCount() const { return video_.objects.size(); }

  int64_t sessionId() const { return sessionId_; }
  int64_t uid() const { return uid_; }
  int64_t report_time() const { return report_time_; }
  void setReport_time(int64_t timeMs) { report_time_ = timeMs; }

  // {"session_id", "uid", "report_time", "audio": [{"uid": text, "log": text}], "video": [...]}
  Dict toDictionary() const;

 private:
  struct Log {
    std::string uid;
    std::string log;
  };
  struct Objects {
    std::vector<std::string> objects;
    std::vector<Log> logs;
  };
  Objects* objectsOf(int32_t type);
  const Objects* objectsOf(int32_t type) const;

  int64_t sessionId_;
  int64_t uid_;
  int64_t report_time_ = 0;
  Objects audio_;
  Objects video_;
};

}  // namespace tlk
