/*
 * Builds lab members as full clients whose microphone and loudspeaker are a virtual audio device,
 * all on one simulated world that moves only when run is called. Tests add members with their
 * links, then start them speaking, either each with its own looped track or in turns as a
 * conversation. The first member's call manager connects them, virtual time is advanced, and each
 * member's loudspeaker recording is compared with what the others said, aligned by the times
 * speaking and playing began. Set-up counts as done only when the clients' call state and the
 * server's session list agree.
 */
#include "AudioLab.h"

#include <algorithm>

#include "Audio/TLKAudioEngine.h"
#include "Call/TLKCallConstants.h"
#include "Call/TLKCallKit.h"
#include "Call/TLKCallManager.h"
#include "Data/TLKDataEngine.h"
#include "Platform/Audio/VirtualAudioDevice.h"

namespace tlk::lab {

// The device is made here and handed to the kit as its audio device provider, then taken back from
// the kit with a static cast, which holds only while kit.audioDevices() returns that same
// VirtualAudioDevice.
AudioLabMember::AudioLabMember(sim::SimScenario& world, int64_t uid)
    : SimClient(world, uid, {.audioDevices = VirtualAudioDevice::create(world.runtime())}),
      device(std::static_pointer_cast<VirtualAudioDevice>(kit.audioDevices())),
      engine(kit.audioEngine()),
      dataEngine(kit.dataEngine()) {}

void AudioLabMember::startSpeaking(std::vector<int16_t> samples) {
  // The generator keeps this clock by reference, so the world must outlive the microphone source;
  // speakingSinceUs and the generator's start share one `now`, which keeps spokenAlignedTo in step
  // with what the microphone produced.
  Clock& clock = entry.sdwan->runtime().clock();
  const int64_t now = clock.monotonicUs();
  speakingSinceUs = now;
  speech = std::make_shared<const std::vector<int16_t>>(std::move(samples));
  device->clearSpeakerSamples();
  // The generator ignores its second argument and takes the position from the clock; e.g. 0.25 s
  // after the start at 48000 Hz, the block begins at 250000 × 48000 / 1000000 = 12000.
  device->setMicrophone(MicrophoneSource::generator(
      [&clock, since = now, words = speech](std::span<int16_t> block, int64_t, int32_t rate) {
        // The block is spoken at the cycle's time, on the lab's one clock.
        const int64_t first = (clock.monotonicUs() - since) * rate / 1000000;
        // The modulo loops the speech, so any elapsed time maps to a sample.
        for (size_t i = 0; i < block.size(); ++i)
          block[i] = (*words)[size_t(first + int64_t(i)) % words->size()];
      }));
}

// The offset is in 48 kHz samples whatever the device rate; e.g. playback starting 100000 µs after
// speaking gives 100000 × 48 / 1000 = 4800, so aligned[0] is speech[4800].
std::vector<int16_t> AudioLabMember::spokenAlignedTo(const AudioLabMember& listener, size_t samples) const {
  std::vector<int16_t> aligned(samples, 0);
  const auto heardSince = listener.device->speakerStartUs();
  // All zeros when nothing was spoken or the listener's loudspeaker never started; positions
  // before the speech began stay zero as well.
  if (!speech || speech->empty() || !heardSince) return aligned;
  const int64_t offset = (*heardSince - speakingSinceUs) * 48 / 1000;
  for (size_t i = 0; i < samples; ++i) {
    const int64_t at = offset + int64_t(i);
    if (at >= 0) aligned[i] = (*speech)[size_t(at) % speech->size()];
  }
  return aligned;
}

std::vector<int16_t> AudioLabMember::heard() const {
  return device->speakerSamples();
}

AudioLab::AudioLab(uint64_t seed) : world_(seed) {}

AudioLab::~AudioLab() = default;

// Members are held by unique_ptr, so the returned reference stays valid while more members are
// added.
AudioLabMember& AudioLab::addMember(int64_t uid, const sim::LinkConditions& link) {
  members_.push_back(std::make_unique<AudioLabMember>(world_, uid));
  world_.setLink(uid, link);
  return *members_.back();
}

// With sentences of 48000 and 24000 samples and kPause of 24000 (half a second), round is 72000 +
// 48000 = 120000; member 0 speaks at 0 and member 1 at 72000, and every track has the same length,
// so all loop in step. Members without a sentence are not started, and extra sentences are
// ignored.
void AudioLab::startConversation(const std::vector<std::vector<int16_t>>& sentences) {
  constexpr size_t kPause = 48000 / 2;
  size_t round = 0;
  for (const auto& sentence : sentences) round += sentence.size() + kPause;
  size_t offset = 0;
  for (size_t i = 0; i < members_.size() && i < sentences.size(); ++i) {
    std::vector<int16_t> track(round, 0);
    std::copy(sentences[i].begin(), sentences[i].end(), track.begin() + std::ptrdiff_t(offset));
    offset += sentences[i].size() + kPause;
    members_[i]->startSpeaking(std::move(track));
  }
}

// Two members make a one-to-one call, more make a multiparty one.
bool AudioLab::connect(double withinSeconds, int64_t mediaType) {
  std::vector<int64_t> uids;
  for (const auto& member : members_) uids.push_back(member->uid());
  return connect(uids, members_.size() > 2, withinSeconds, mediaType);
}

// Fewer than two uids returns false before anything is sent; otherwise one virtual second passes
// between the call and the answers, and the state is then polled every half second until it is
// complete or `withinSeconds` is used up, with one final check.
bool AudioLab::connect(const std::vector<int64_t>& uids, bool multiparty, double withinSeconds,
                       int64_t mediaType) {
  if (uids.size() < 2) return false;
  auto& caller = *member(uids.front())->manager;
  if (!multiparty) {
    caller.callOneOne(uids[1], mediaType, {});
  } else {
    caller.callMultiparty({uids.begin() + 1, uids.end()}, mediaType, {});
  }
  run(1);
  for (size_t i = 1; i < uids.size(); ++i) member(uids[i])->manager->accept();
  // Set-up is done when every client is in the call and the server lists every one of them.
  for (double waited = 0; waited < withinSeconds && !notInCall(uids).empty(); waited += 0.5) run(0.5);
  return notInCall(uids).empty();
}

// The session id comes from the first member, in the order they were added, whose state is
// in-call; true means only that the request was sent, so completion has to be checked with
// notInCall after running.
bool AudioLab::join(int64_t uid, int64_t mediaType) {
  const auto inCall = std::find_if(members_.begin(), members_.end(), [](const auto& m) {
    return m->manager->currentCallState() == TLKCallStateIncall;
  });
  AudioLabMember* joiner = member(uid);
  if (inCall == members_.end() || !joiner) return false;
  joiner->manager->joinMultiparty((*inCall)->manager->currentCallInfo().session_id, mediaType, {});
  return true;
}

std::vector<int64_t> AudioLab::notInCall() {
  std::vector<int64_t> uids;
  for (const auto& member : members_) uids.push_back(member->uid());
  return notInCall(uids);
}

// The session id is taken from the first uid's client; when the server has no session with that
// id, every uid is reported.
std::vector<int64_t> AudioLab::notInCall(const std::vector<int64_t>& uids) {
  std::vector<int64_t> missing;
  if (uids.empty()) return missing;
  const int64_t sid = member(uids.front())->manager->currentCallInfo().session_id;
  const auto& sessions = world_.server().sessions();
  const auto session = sessions.find(sid);
  for (int64_t uid : uids) {
    const bool listed = session != sessions.end() && session->second.isIn(uid);
    if (!listed || member(uid)->manager->currentCallState() != TLKCallStateIncall) missing.push_back(uid);
  }
  return missing;
}

// Linear search; nullptr for an unknown uid.
AudioLabMember* AudioLab::member(int64_t uid) {
  for (const auto& m : members_)
    if (m->uid() == uid) return m.get();
  return nullptr;
}

}  // namespace tlk::lab
