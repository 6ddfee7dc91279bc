#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SimClient.h"

namespace tlk {
class AudioSession;
class CallObserver;
class TLKAudioEngine;
class TLKDataEngine;
class VirtualAudioDevice;
}  // namespace tlk

namespace tlk::lab {

// One member of a lab call: a complete client (call manager, quality manager, audio and data engines) whose
// microphone and loudspeaker are a virtual audio device.
struct AudioLabMember : SimClient {
  AudioLabMember(sim::SimScenario& world, int64_t uid);
  // From now on the microphone hears `speech` (48000 Hz), looped, and the loudspeaker's recording
  // starts afresh.
  void startSpeaking(std::vector<int16_t> speech);
  // What `speaker` said, aligned to this member's loudspeaker recording: sample i was spoken when
  // sample i of the recording would have been played without delay.
  std::vector<int16_t> spokenAlignedTo(const AudioLabMember& listener, size_t samples) const;
  std::vector<int16_t> heard() const;

  int64_t speakingSinceUs = 0;
  std::shared_ptr<const std::vector<int16_t>> speech;
  std::shared_ptr<VirtualAudioDevice> device;
  std::shared_ptr<TLKAudioEngine> engine;
  std::shared_ptr<TLKDataEngine> dataEngine;
};

// Members on one simulated network and server, in virtual time.
class AudioLab {
 public:
  explicit AudioLab(uint64_t seed = 1);
  ~AudioLab();

  AudioLabMember& addMember(int64_t uid, const sim::LinkConditions& link);
  // The first member calls all others (one-to-one for two members, multiparty for more) with the
  // media type (1 audio, 2 audio and video) and they answer; true when, within `withinSeconds` after
  // the answers, every client is in the call and the server lists every one of them.
  bool connect(double withinSeconds = 15, int64_t mediaType = 1);
  // The same for the listed members only (the first calls), in a multiparty call also for two when
  // `multiparty`, so that others can join later.
  bool connect(const std::vector<int64_t>& uids, bool multiparty, double withinSeconds, int64_t mediaType);
  // A member asks to join the running multiparty call by its session id, as an application would;
  // false when no member is in a call.
  bool join(int64_t uid, int64_t mediaType);
  // Members whose client is not in the call or whom the server does not list in it.
  std::vector<int64_t> notInCall();
  std::vector<int64_t> notInCall(const std::vector<int64_t>& uids);
  AudioLabMember* member(int64_t uid);
  void run(double seconds) { world_.runFor(seconds); }
  // A conversation: member i says sentences[i] in its turn, the others keep quiet, with a short pause
  // between turns; then it starts over. Starts every member speaking (see startSpeaking).
  void startConversation(const std::vector<std::vector<int16_t>>& sentences);
  double now() { return double(world_.runtime().nowMs()) / 1000; }
  sim::SimScenario& world() { return world_; }
  const std::vector<std::unique_ptr<AudioLabMember>>& members() const { return members_; }

 private:
  sim::SimScenario world_;
  std::vector<std::unique_ptr<AudioLabMember>> members_;
};

}  // namespace tlk::lab
