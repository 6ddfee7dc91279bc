/*
 * Keeps, for each remote uid, the audio and video state shown to this end and the bytes received
 * this second. It appends (event, uid) pairs to the caller's list whenever that shown state
 * changes. `onAppState` and `onMedia` create an entry on first sight. `tick`, meant to run once a
 * second, turns the byte count into kbps and switches off media not heard for longer than
 * TLKTransportMediaOffAfterMs. `forget` drops the entry.
 */
#include "Transport/MemberMediaPresence.h"

#include "Transport/TLKTransportSession.h"

namespace tlk {

namespace {
// The timeout in microseconds, the unit of the `nowUs` clocks compared in `tick`.
constexpr int64_t kMediaOffUs = TLKTransportMediaOffAfterMs * 1000;
}

void MemberMediaPresence::onAppState(int64_t uid, bool muted, bool cameraOn, Events& events) {
  Remote& r = remotes_[uid];
  // Audio goes off only on the switch to muted, and only if it was shown on; staying muted adds no
  // further events.
  if (muted && !r.muted && r.shown.audioOn) {
    r.shown.audioOn = false;
    events.emplace_back(TLKTransportEventAudioOff, uid);
  }
  // A camera change clears the shown video whatever it was, so the next video packet raises
  // VideoOn again.
  if (cameraOn != r.cameraOn) {
    r.shown.videoOn = false;
    events.emplace_back(cameraOn ? TLKTransportEventVideoExpected : TLKTransportEventVideoOff, uid);
  }
  r.muted = muted;
  r.cameraOn = cameraOn;
}

void MemberMediaPresence::onMedia(int64_t uid, Medium medium, size_t bytes, int64_t nowUs, Events& events) {
  Remote& r = remotes_[uid];
  r.bytesThisSecond += bytes;
  if (medium == Medium::Audio) {
    r.lastAudioUs = nowUs;
    // A muted member's keep-alive packets carry no sound to play.
    if (!r.shown.audioOn && !r.muted) {
      r.shown.audioOn = true;
      events.emplace_back(TLKTransportEventAudioOn, uid);
    }
  } else if (medium == Medium::Video) {
    r.lastVideoUs = nowUs;
    if (!r.shown.videoOn) {
      r.shown.videoOn = true;
      events.emplace_back(TLKTransportEventVideoOn, uid);
    }
  }
}

void MemberMediaPresence::tick(int64_t nowUs, Events& events) {
  for (auto& [uid, r] : remotes_) {
    // Bytes over the last second times 8, over 1000: 250000 bytes give 2000 kbps.
    r.shown.kbps = static_cast<int32_t>(r.bytesThisSecond * 8 / 1000);
    r.bytesThisSecond = 0;
    if (r.shown.audioOn && nowUs - r.lastAudioUs > kMediaOffUs) {
      r.shown.audioOn = false;
      events.emplace_back(TLKTransportEventAudioOff, uid);
    }
    if (r.shown.videoOn && nowUs - r.lastVideoUs > kMediaOffUs) {
      r.shown.videoOn = false;
      // Video silence with the camera still on reads as stopped; with the camera off it reads as
      // off.
      events.emplace_back(r.cameraOn ? TLKTransportEventVideoStopped : TLKTransportEventVideoOff, uid);
    }
  }
}

std::optional<MemberMediaPresence::Member> MemberMediaPresence::member(int64_t uid) const {
  auto it = remotes_.find(uid);
  if (it == remotes_.end()) return std::nullopt;
  return it->second.shown;
}

std::array<int32_t, 7> MemberMediaPresence::networkInfo(int64_t uid, const TLKTransportStatistics& s) const {
  const auto m = member(uid);
  if (!m) return {};
  return {s.RTT,   s.lossRateDown,     s.lossRateUp,      s.jitterCount,
          m->kbps, m->audioOn ? 1 : 0, m->videoOn ? 1 : 0};
}

void MemberMediaPresence::forget(int64_t uid) {
  remotes_.erase(uid);
}

}  // namespace tlk
