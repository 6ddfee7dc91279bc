#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tlk {

struct TLKTransportStatistics;

// Each other member's media as this end sees it: turns their packets, app states and silences into
// the session's media events (TLKTransportEvent...), and measures what each of them sends.
class MemberMediaPresence {
 public:
  using Events = std::vector<std::pair<int32_t, int64_t>>;  // event, uid
  enum class Medium { Audio, Video, Thumb, Data };
  struct Member {
    bool audioOn = false, videoOn = false;
    int32_t kbps = 0;  // what arrived from the member in the last second
  };

  void onAppState(int64_t uid, bool muted, bool cameraOn, Events& events);
  void onMedia(int64_t uid, Medium medium, size_t bytes, int64_t nowUs, Events& events);
  // Once a second: the rates, and media silent for too long reported off.
  void tick(int64_t nowUs, Events& events);
  std::optional<Member> member(int64_t uid) const;
  // The seven figures a session gives per member (TLKTransportSession::networkInfo); zeros for one it
  // never heard of.
  std::array<int32_t, 7> networkInfo(int64_t uid, const TLKTransportStatistics& s) const;
  void forget(int64_t uid);

 private:
  struct Remote {
    Member shown;
    int64_t lastAudioUs = 0, lastVideoUs = 0;
    bool muted = false, cameraOn = false;
    uint64_t bytesThisSecond = 0;
  };
  std::map<int64_t, Remote> remotes_;
};

}  // namespace tlk
