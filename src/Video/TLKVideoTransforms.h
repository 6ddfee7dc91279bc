#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Video/TLKVideoTransform.h"

namespace tlk {

class TLKDataEngine;
class TLKLogger;
class TLKTransportSession;

// The video engine's transform records, one per member, and the commands that keep them equal on
// every member: each local change goes out at once on the data channel; commands from other members
// are checked and applied. Thread-safe: records change under one lock, commands go out after it.
class TLKVideoTransforms {
 public:
  TLKVideoTransforms(TLKLogger& logger, std::shared_ptr<TLKDataEngine> dataEngine);

  // The call's session: the local uid and the members commands may come from and be about.
  void setTransportSession(std::shared_ptr<TLKTransportSession> session);

  bool isMirrorHorizontalUid(int64_t uid) const;
  bool isMirrorVerticalUid(int64_t uid) const;
  void setMirrorHorizontal(bool mirror, int64_t uid);
  void setMirrorVertical(bool mirror, int64_t uid);
  void confirmVideoTransformUid(int64_t uid);
  void cancelVideoTransformUid(int64_t uid);
  void resetVideoTransformUid(int64_t uid);

  // Record writers for perspective correction; they send nothing.
  void setBaseRect(const TLKQuad& quad, int64_t uid);
  // The member's base quadrilateral after storing `found` as it when `replace` is set or there is
  // none yet (creating the record).
  TLKQuad storeBaseRect(const TLKQuad& found, bool replace, int64_t uid);
  // Stores the quadrilateral only over a stored base one; answers that base, none when missing.
  std::optional<TLKQuad> setPerspectiveRect(const TLKQuad& quad, int64_t uid);
  void setPerspectiveMatrix(const TLKMatrix3& matrix, int64_t uid);

  void sendVideoTransformCommandUid(int64_t uid, const std::string& op);
  void onReceivedVideoTransformCommand(std::span<const uint8_t> data, int64_t from);

  // A copy of the member's record; none when it has none.
  std::optional<TLKVideoTransform> transformOf(int64_t uid) const;
  // Forgets the records of members who left, then sends the local record again ("repeat") so that
  // new members learn it.
  void setActiveParticipants(const std::vector<int64_t>& uids);
  void removeAll();

 private:
  template <typename Change>
  void update(int64_t uid, Change change);
  std::shared_ptr<TLKTransportSession> session() const;
  void refuse(int64_t from, const char* reason);

  TLKLogger& logger_;
  std::shared_ptr<TLKDataEngine> dataEngine_;
  mutable std::mutex lock_;
  std::map<int64_t, TLKVideoTransform> transformUids_;
  std::shared_ptr<TLKTransportSession> transportSession_;
};

}  // namespace tlk
