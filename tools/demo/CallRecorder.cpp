/*
 * Turns each in-call member's view of its call into one MemberSecond per second. The constructor
 * registers one StatusListener per member with its call manager, and each listener keeps the
 * latest status and volume figures under its own mutex. The destructor removes those same
 * listeners, so it looks up every member's uid in listeners_ and needs the lab's members
 * unchanged. sample combines a listener's figures with each receiving session's decoder counters,
 * differenced against the copy in before_, so every figure covers only the second just run.
 */
#include "CallRecorder.h"

#include <algorithm>
#include <mutex>

#include "Audio/TLKAudioEngine.h"
#include "Audio/TLKAudioReceiver.h"
#include "Audio/TLKAudioSessionIn.h"
#include "Audio/TLKJitterBuffer.h"
#include "AudioLab.h"
#include "Call/TLKCallConstants.h"
#include "Call/TLKCallManager.h"
#include "Call/TLKCallManagerDelegate.h"
#include "Call/TLKCallStatus.h"
#include "Transport/Sim/SimSession.h"

namespace tlk::demo {

// What a member's application is told: the call status every second and the audio levels.
class StatusListener final : public TLKCallManagerDelegate {
 public:
  void onCallStatus(const TLKCallStatus& status) override {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  void onAudioVolume(int32_t volume, int64_t from) override {
    std::lock_guard lock(mutex_);
    // Only the latest volume per sender is kept, and heardFrom reads a sender that never reported
    // as 0.
    heard_[from] = volume;
  }
  void onAudioVolumeOfSelf(int32_t volume) override {
    std::lock_guard lock(mutex_);
    own_ = volume;
  }
  TLKCallStatus status() const {
    std::lock_guard lock(mutex_);
    return status_;
  }
  int32_t heardFrom(int64_t uid) const {
    std::lock_guard lock(mutex_);
    auto found = heard_.find(uid);
    return found == heard_.end() ? 0 : found->second;
  }
  int32_t own() const {
    std::lock_guard lock(mutex_);
    return own_;
  }

 private:
  mutable std::mutex mutex_;
  TLKCallStatus status_;
  std::map<int64_t, int32_t> heard_;
  int32_t own_ = 0;
};

// The session counters as they stood at the previous sample, kept per member and per remote
// member.
struct CallRecorder::Before {
  TLKAudioSessionIn::Counters counters;
};

CallRecorder::CallRecorder(lab::AudioLab& lab) : lab_(lab) {
  for (const auto& member : lab_.members()) {
    auto listener = std::make_shared<StatusListener>();
    member->manager->addDelegate(listener);
    listeners_[member->uid()] = std::move(listener);
  }
}

CallRecorder::~CallRecorder() {
  for (const auto& member : lab_.members()) member->manager->removeDelegate(listeners_.at(member->uid()));
}

void CallRecorder::sample(int second) {
  for (const auto& member : lab_.members()) {
    // Members not in a call, such as those yet to join or already gone, get no entry for this
    // second, so a member's series can start late or stop early.
    if (member->manager->currentCallState() != TLKCallStateIncall) continue;
    const StatusListener& listener = *listeners_.at(member->uid());
    const TLKCallStatus status = listener.status();
    MemberSecond s;
    s.second = second;
    s.rttMs = status.RTT;
    // trafficIn is treated as bytes and turned into kilobits: 4000 becomes 32.0 kbit/s.
    s.inKbps = status.trafficIn * 8.0 / 1000;
    s.outKbps = status.trafficOut * 8.0 / 1000;
    // The score the call manager computed from that status and handed to the transport.
    if (auto session = std::dynamic_pointer_cast<sim::SimSession>(member->manager->transportSession()))
      s.networkQuality = session->lastNetworkInfo().first;
    s.level = listener.own();
    if (auto receiver = member->engine->receiver()) {
      for (const auto& session : receiver->sessions()) {
        const auto now = session->counters();
        // A remote member seen for the first time gets a value-initialized Before through
        // operator[], so its first second is measured against that.
        auto& before = before_[member->uid()][session->from()].counters;
        const int64_t decoded = now.framesDecoded - before.framesDecoded;
        const int64_t rebuilt = now.framesRecovered - before.framesRecovered;
        const int64_t concealed = now.framesConcealed - before.framesConcealed;
        // Storing the counters now makes the next second's differences start from here.
        before = now;
        // Every frame played was decoded, rebuilt or concealed. For example, 45 decoded, 3 rebuilt
        // and 2 concealed give 50 played, 10% loss before repair and 4% after.
        const int64_t played = decoded + rebuilt + concealed;
        const int32_t frameMs = session->getAudioFrameMs();
        RemoteSecond r;
        r.from = session->from();
        // The buffer length is counted in frames: 3 frames of 20 ms give a 60 ms target.
        r.targetMs = session->jitterBuffer().bufferLength() * frameMs;
        r.fillMs = int32_t(session->jitterBuffer().bufferedSeqids().size()) * frameMs;
        r.lossBeforePercent = played > 0 ? 100.0 * double(rebuilt + concealed) / double(played) : 0;
        r.lossAfterPercent = played > 0 ? 100.0 * double(concealed) / double(played) : 0;
        r.level = listener.heardFrom(r.from);
        s.remotes.push_back(r);
      }
      // Sorting by uid makes the order of remotes independent of the order the receiver keeps its
      // sessions in.
      std::sort(s.remotes.begin(), s.remotes.end(),
                [](const auto& a, const auto& b) { return a.from < b.from; });
    }
    series_.members[member->uid()].push_back(std::move(s));
  }
}

}  // namespace tlk::demo
