/*
 * Runs a simulated two-member call and measures how far the picture lags or leads the sound.
 * Signals on the simulated server set up the call. Each member then gets a transport session and
 * an audio engine on a virtual sound device. On the sender, the microphone clicks and the camera
 * flashes at each mark, both aligned to the wall clock. After warm-up, the receiver's loudspeaker
 * recording and its logged pictures are searched for each mark's click and flash. The results,
 * with delays, lost and stale pictures and counters, are returned in LipSyncResult, and teardown
 * stops capture before the engines and sessions.
 */
#include "Video/LipSyncCall.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "Audio/TLKAudioEngine.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Handlers/PXSystemErrorHandler.h"
#include "Platform/Audio/AudioSession.h"
#include "Platform/Audio/VirtualAudioDevice.h"
#include "Platform/Camera/FrameSource.h"
#include "Platform/Camera/FrameStamp.h"
#include "Platform/Camera/VirtualCaptureDevice.h"
#include "Platform/System/CallObserver.h"
#include "Runtime/Dict.h"
#include "Runtime/Format.h"
#include "Support/AudioSignals.h"
#include "Transport/Sim/SimScenario.h"
#include "Transport/TLKSignalManager.h"
#include "Video/TLKVideoAudioSync.h"
#include "Video/TLKVideoCapture.h"
#include "Video/TLKVideoReceiver.h"
#include "Video/TLKVideoSender.h"

namespace tlk::test {

namespace {

// User ids of the two members in the simulated world.
constexpr int64_t kSender = 4001, kReceiver = 4002;
constexpr int32_t kRate = 48000;
// Each click is 30 ms of a 2 kHz tone at amplitude 16000; clickOnset treats a third of that
// amplitude as the click.
constexpr int64_t kClickMs = 30;
constexpr double kClickHz = 2000, kClickAmplitude = 16000;

// Signals of the call category a client receives (the server's answers while the call is set up).
class Inbox final : public TLKSignalHandlerProtocol {
 public:
  void onReceivedSignalPacket(std::shared_ptr<TLKSignalPacket> packet) override {
    packets.push_back(*packet);
  }
  std::vector<TLKSignalPacket> packets;
};

// The video engine's part towards the transport session, until the engine exists: received frames to
// the receiver, key-frame requests to the sender, and the member shown full screen.
class EngineStandIn final : public TLKTransportSessionVideoDelegate {
 public:
  std::shared_ptr<TLKVideoSender> sender;
  std::shared_ptr<TLKVideoReceiver> receiver;

  // Every frame is counted, even before a receiver is attached; frames are only passed on once
  // `receiver` is set.
  void didReceiveVideoData(TLKTransportSession& session, std::span<const uint8_t> data,
                           std::span<const uint8_t> context, int16_t seqId, int64_t from) override {
    ++framesReceived;
    if (receiver) receiver->didReceiveVideoData(session, data, context, seqId, from);
  }
  int64_t framesReceived = 0;
  void askForIFrameFrom(TLKTransportSession&, int64_t, bool isThumb) override {
    if (sender) sender->askForIFrame(isThumb);
  }
  std::optional<ViewPosition> requestUIInfoViewPos(TLKTransportSession&, int64_t) override {
    return ViewPosition{0, 0, 1280, 720};
  }
};

// The engine's local picture path for the camera: stamped and sent on the main queue.
class CameraToSender final : public TLKVideoCaptureDelegate {
 public:
  CameraToSender(Runtime& runtime, std::shared_ptr<TLKVideoSender> sender)
      : rt_(runtime), sender_(std::move(sender)) {}
  void onNewVideoCaptureData(const camera::CaptureSample& sample,
                             const std::shared_ptr<TLKVideoFrameContext>& context) override {
    // Keeps only the low 16 bits of the wall time; captureWallMs later rebuilds the full time from
    // them.
    context->setTimestamp(int16_t(rt_.clock().wallMs()));
    // The lambda captures the sender, picture and context by shared_ptr, so all three stay alive
    // until the main queue runs the task.
    rt_.mainQueue().async(
        [s = sender_, picture = sample.imageBuffer, context] { s->send(picture, context); });
  }

 private:
  Runtime& rt_;
  std::shared_ptr<TLKVideoSender> sender_;
};

// What the receiver's video engine would show: every picture, its time, stamp and whether it flashes.
class PictureLog final : public TLKVideoSessionInDelegate {
 public:
  struct Shown {
    int64_t atWallMs;
    std::optional<camera::FrameStamp> stamp;
    std::optional<int16_t> timestamp;  // the context's capture time, low 16 bits
    bool flash;
  };
  explicit PictureLog(Runtime& runtime) : rt_(runtime) {}
  void receiveVideoFrame(const std::shared_ptr<codec::PixelBuffer>& picture,
                         const std::shared_ptr<TLKVideoFrameContext>& context, int64_t) override {
    std::lock_guard lock(mutex);
    // atWallMs is when the picture reaches this delegate, and the stamp read from the pixels may
    // be absent. The low 16-bit timestamp is used when the stamp can't be read.
    shown.push_back({rt_.clock().wallMs(), camera::readFrameStamp(*picture),
                     context ? std::optional<int16_t>(context->timestamp()) : std::nullopt,
                     isFlash(*picture)});
  }
  // Mean luma of the picture's middle, below the stamp band, on a sparse grid.
  static bool isFlash(const codec::PixelBuffer& p) {
    const int w = p.width(), h = p.height();
    double sum = 0;
    int n = 0;
    // Samples rows from 30% to 90% of the height and columns from 10% to 90% of the width, every
    // 4th pixel, in plane 0. For 640x480 that is rows 144..431 and columns 64..575. `n > 0` avoids
    // dividing by zero on tiny pictures.
    for (int y = h * 3 / 10; y < h * 9 / 10; y += 4) {
      const uint8_t* row = p.baseAddressOfPlane(0) + size_t(y) * p.bytesPerRowOfPlane(0);
      for (int x = w / 10; x < w * 9 / 10; x += 4, ++n) sum += row[x];
    }
    return n > 0 && sum / n > 200;
  }

  std::mutex mutex;
  std::vector<Shown> shown;

 private:
  Runtime& rt_;
};

// One member: its session, quality manager and audio engine on a virtual sound device.
struct Member {
  // Members are built in declaration order, not initializer order; `sdwan` and `notifications` are
  // declared before `quality` and `audioSession`, which take them.
  Member(sim::SimScenario& world, int64_t uid, const std::filesystem::path& documents)
      : sdwan(*world.client(uid).sdwan),
        quality(sdwan, {}, documents),
        audioSession(notifications),
        device(VirtualAudioDevice::create(world.runtime())) {
    // The engine is made in the body, after every reference it is given is initialized.
    engine = TLKAudioEngine::make({.service = sdwan,
                                   .quality = quality,
                                   .notifications = notifications,
                                   .audioSession = audioSession,
                                   .callObserver = callObserver,
                                   .devices = device});
  }
  // Uses `session`, so the caller must set it first, as runLipSyncCall does just before calling
  // this.
  void startAudio(const std::vector<int64_t>& participants) {
    engine->PrepareAudioSession();
    engine->setMode(1);
    engine->setActiveParticipants(participants);
    engine->setTransportSession(session);
    engine->setMediaType(2);
    engine->Start();
    engine->setSpeaker(true);
  }

  TLKSdwan& sdwan;
  TLKCallQualityMgr quality;
  NotificationCenter notifications;
  AudioSession audioSession;
  CallObserver callObserver;
  std::shared_ptr<VirtualAudioDevice> device;
  std::shared_ptr<TLKAudioEngine> engine;
  std::shared_ptr<TLKTransportSession> session;
  PXSystemErrorHandler errors;
  std::shared_ptr<EngineStandIn> video = std::make_shared<EngineStandIn>();
};

void signal(sim::SimScenario& world, int64_t from, int type, int64_t sid, Dict extra = Dict::object()) {
  Dict d{{"c", 1}, {"g", type}, {"f", from}, {"t", -1}, {"s", sid}, {"l", 40}};
  // Keys in `extra` overwrite the base keys of the same name.
  for (auto& [k, v] : extra.items()) d[k] = v;
  world.client(from).sdwan->signalManager().sendSignal(TLKSignalPacket(d));
  // Half a second of simulated time lets the signal and the server's answer arrive before the
  // caller reads the inbox or sends the next signal.
  world.runFor(0.5);
}

// Onset of the click after `fromIndex` in the loudspeaker recording: the first 1 ms step whose 2 ms
// window holds the click's tone at a third of its amplitude; -1 when none within `span` samples.
int64_t clickOnset(const std::vector<int16_t>& heard, int64_t fromIndex, int64_t span) {
  // At 48 kHz the window is 96 samples (2 ms) and the hop is 48 samples (1 ms). The start is
  // clamped to 0 when the mark falls before the recording began.
  constexpr int64_t kWindow = kRate / 500, kHop = kRate / 1000;
  for (int64_t i = std::max<int64_t>(fromIndex, 0);
       i + kWindow <= int64_t(heard.size()) && i < fromIndex + span; i += kHop) {
    const std::span<const int16_t> window(heard.data() + i, size_t(kWindow));
    if (toneAmplitude(window, kRate, kClickHz) > kClickAmplitude / 3) return i;
  }
  return -1;
}

// Takes a copy because nth_element reorders it. For an even count it returns the upper middle
// value: {10, 20, 30, 40} gives 30. An empty list gives 0.
int32_t median(std::vector<int64_t> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
  return int32_t(values[values.size() / 2]);
}

}  // namespace

// Offsets of measured marks only, in mark order; rawOffsets below keeps the same selection.
std::vector<int64_t> LipSyncResult::offsets() const {
  std::vector<int64_t> out;
  for (const auto& m : marks)
    if (m.measured()) out.push_back(m.offsetMs());
  return out;
}

std::vector<int64_t> LipSyncResult::rawOffsets() const {
  std::vector<int64_t> out;
  for (const auto& m : marks)
    if (m.measured()) out.push_back(m.rawOffsetMs());
  return out;
}

std::string LipSyncResult::summary() const {
  const auto o = offsets(), r = rawOffsets();
  // Returns early because min_element on an empty list would have nothing to dereference.
  if (o.empty()) return format("%d marks, none measured", int(marks.size()));
  return format(
      "%d of %d marks: picture minus sound %lld / %d / %lld ms (min / median / max; raw %lld..%lld); "
      "capture to shown %d ms, to played %d ms (medians); frames sent %lld, received %lld; pictures shown "
      "%lld, "
      "stamp readable %lld, stale %lld, camera frames missing %lld; key-frame requests %d",
      int(o.size()), int(marks.size()), *std::ranges::min_element(o), median(o), *std::ranges::max_element(o),
      *std::ranges::min_element(r), *std::ranges::max_element(r), videoDelayMedianMs, audioDelayMedianMs,
      framesSent, framesReceived, picturesShown, picturesReadable, stalePictures, missingFrames,
      keyFrameRequests);
}

LipSyncResult runLipSyncCall(const LipSyncConditions& c) {
  // The pid and seed in the name keep directories of concurrent runs apart; the directory is
  // removed at the end.
  const auto documents = std::filesystem::temp_directory_path() /
                         ("tlkit-lipsync-" + std::to_string(::getpid()) + "-" + std::to_string(c.seed));
  sim::SimScenario world(c.seed);
  SimRuntime& rt = world.runtime();
  auto inbox = std::make_shared<Inbox>();
  for (int64_t uid : {kSender, kReceiver}) {
    world.addClient(uid);
    world.setLink(uid, c.link);
  }
  // Only the sender's call signals are collected, and the session id is read from them.
  world.client(kSender).sdwan->signalManager().registerSignalHandler(inbox, TLKSignalCategoryCall);

  // The call: a session on the server with both members in it, and each client's transport session.
  signal(world, kSender, 2, 0);
  int64_t sid = 0;
  // The last matching packet wins; `sid` stays 0 when none matches.
  for (const auto& p : inbox->packets)
    if (dict::getInt64(p.signalDict, "g") == 3) sid = dict::getInt64(p.signalDict, "s").value_or(0);
  signal(world, kSender, 1, sid,
         Dict{{"i", {{"relays", {"r1"}}, {"opsrc", kSender}, {"members", {kReceiver}}}}});
  signal(world, kReceiver, 6, sid);
  const std::vector<int64_t> participants{kSender, kReceiver};
  std::map<int64_t, std::unique_ptr<Member>> members;
  for (int64_t uid : participants) {
    auto m = std::make_unique<Member>(world, uid, documents / std::to_string(uid));
    // Both members join the same session id with the relay named in the signal above.
    m->session = m->sdwan.newTransportSessionWithId(sid, {"r1"}, 0);
    m->session->setActiveParticipants(participants);
    m->session->setVideoDelegate(m->video);
    m->startAudio(participants);
    members[uid] = std::move(m);
  }
  Member& a = *members[kSender];
  Member& b = *members[kReceiver];

  // Sender: the microphone clicks and the camera flashes at every mark.
  const int64_t epochUs = (rt.clock().wallMs() - rt.nowMs()) * 1000;
  const auto background = pulsingTone(kRate, kRate, 250, 3000);  // keeps the voice gate open
  a.device->setMicrophone(
      MicrophoneSource::generator([&rt, epochUs, background, period = c.markPeriodMs * 1000](
                                      std::span<int16_t> block, int64_t, int32_t rate) {
        const int64_t startUs = rt.clock().monotonicUs();
        for (size_t i = 0; i < block.size(); ++i) {
          // Sample i lies i/rate seconds after the block start: at 48 kHz, sample 48 is 1000 µs
          // later.
          const int64_t t = startUs + int64_t(i) * 1'000'000 / rate;  // monotonic
          double v = background[size_t(t * rate / 1'000'000) % background.size()];
          // With markPeriodMs 1000 the period is 1,000,000 µs and the click fills the first 30,000
          // µs of each one. The sine phase is taken from inMark, so every click starts at zero
          // phase.
          const int64_t inMark = (epochUs + t) % period;  // the marks are on the wall clock
          if (inMark < kClickMs * 1000)
            v += kClickAmplitude * std::sin(2 * M_PI * kClickHz * double(inMark) / 1e6);
          // Clamped before narrowing so background plus click cannot wrap around in int16.
          block[i] = int16_t(std::clamp(v, -32768.0, 32767.0));
        }
      }));
  auto sender = TLKVideoSender::create(
      {.codec = {rt, a.sdwan.logger(), a.errors, {}, nullptr},
       .quality = a.quality,
       .currentRecordingSeqid = [engine = a.engine] { return engine->getCurrentRecordingSeqid(); }},
      4, true);
  sender->setTransportSession(a.session);
  sender->setMode(1);
  a.video->sender = sender;
  auto source = std::make_shared<camera::SyntheticFrameSource>(
      camera::SyntheticFrameSource::Marks{.flashPeriodMs = c.markPeriodMs, .flashMs = 100});
  auto device = camera::VirtualCaptureDevice::create(rt, source, {.bestPreset = camera::preset::k1920x1080});
  auto capture = TLKVideoCapture::create(
      a.sdwan, [device] { return std::vector<std::shared_ptr<camera::CaptureDevice>>{device}; });
  auto cameraPath = std::make_shared<CameraToSender>(rt, sender);
  capture->setDelegate(cameraPath);
  // Widths from 1280 capture at 1280x720, smaller ones at 640x480.
  capture->setPreset(c.width >= 1280 ? camera::preset::k1280x720 : camera::preset::k640x480);
  capture->CaptureSessionCreate();
  capture->CaptureSessionStart();

  // Receiver: the receive path in step with its audio engine.
  auto receiver =
      TLKVideoReceiver::create({.codec = {rt, b.sdwan.logger(), b.errors, {}, nullptr},
                                .quality = b.quality,
                                .audio = std::make_shared<TLKVideoAudioSyncOf<TLKAudioEngine>>(b.engine)});
  receiver->setTransportSession(b.session);
  receiver->setActiveParticipants(participants);
  auto pictures = std::make_shared<PictureLog>(rt);
  receiver->setDelegate(pictures);
  b.video->receiver = receiver;

  world.runFor(c.warmUpSeconds);
  // Drops warm-up sound, so the recording starts at the measured span.
  b.device->clearSpeakerSamples();
  const int64_t measureFromMs = rt.clock().wallMs();
  const size_t picturesBefore = pictures->shown.size();
  world.runFor(c.seconds + 1);
  // One extra second is run and then excluded, so the last marks still have time to be played and
  // shown.
  const int64_t measureToMs = rt.clock().wallMs() - 1000;

  LipSyncResult result;
  const auto heard = b.device->speakerSamples();
  // The speaker's start is on the monotonic clock; adding epochUs puts it on the wall clock, with
  // 0 used when no start was recorded.
  const int64_t heardStartWallMs = (epochUs + b.device->speakerStartUs().value_or(0)) / 1000;
  std::vector<PictureLog::Shown> shown(pictures->shown.begin() + std::ptrdiff_t(picturesBefore),
                                       pictures->shown.end());
  // Full wall time of a picture's capture: from its frame stamp (the low 32 bits), or where losses
  // damaged the stamp, from its context (the low 16 bits); -1 with neither.
  auto captureWallMs = [](const PictureLog::Shown& s) -> int64_t {
    // The subtraction is done in unsigned 32 bits, so it survives wrap-around. If atWallMs has low
    // bits 0x10 and captureMs is 0xFFFFFFF0, the difference is 32, so capture is atWallMs - 32.
    // The 16-bit form does the same: low bits 5 and timestamp 65531 give 10 ms earlier.
    if (s.stamp) return s.atWallMs - int64_t(uint32_t(uint32_t(s.atWallMs) - s.stamp->captureMs));
    if (s.timestamp) return s.atWallMs - int64_t(uint16_t(uint16_t(s.atWallMs) - uint16_t(*s.timestamp)));
    return -1;
  };
  std::vector<int64_t> videoDelays, audioDelays;
  for (const auto& s : shown) {
    // Because the difference is unsigned, the delay is never negative.
    if (captureWallMs(s) >= 0) videoDelays.push_back(s.atWallMs - captureWallMs(s));
  }
  // The first mark is strictly after the measuring start: from 12345 ms with a 1000 ms period it
  // is 13000, and from 13000 it is 14000.
  for (int64_t mark = (measureFromMs / c.markPeriodMs + 1) * c.markPeriodMs; mark < measureToMs;
       mark += c.markPeriodMs) {
    LipSyncMark m;
    m.markMs = mark;
    const int64_t onset =
        clickOnset(heard, (mark - heardStartWallMs) * kRate / 1000, c.markPeriodMs * kRate / 1000 * 9 / 10);
    if (onset >= 0) {
      // Sample index back to ms: onset 4800 adds 100 ms to the recording's start.
      m.playedMs = heardStartWallMs + onset * 1000 / kRate;
      audioDelays.push_back(m.playedMs - mark);
    }
    for (const auto& s : shown) {
      const int64_t captured = captureWallMs(s);
      if (captured < 0 || !s.flash) continue;
      // Only flashing pictures captured within 100 ms after the mark count, the length of each
      // camera flash; the first such picture in shown order is used.
      if (captured < mark || captured >= mark + 100) continue;
      m.shownMs = s.atWallMs;
      m.shownCaptureMs = captured;
      break;
    }
    result.marks.push_back(m);
  }
  result.picturesShown = int64_t(shown.size());
  // Order and loss from the frame numbers in the pixels. The send path sends every n-th camera frame
  // (n from its frame rate, the commonest step); a larger step between two readable pictures, less
  // the unreadable ones between them, is frames missing. A number not above the one before is a stale
  // picture: after a loss the decoder conceals with parts of older pictures, stamp included.
  {
    struct Numbered {
      size_t index;
      int64_t number;
    };
    std::vector<Numbered> numbers;
    for (size_t i = 0; i < shown.size(); ++i)
      if (shown[i].stamp) numbers.push_back({i, int64_t(shown[i].stamp->frameNumber)});
    result.picturesReadable = int64_t(numbers.size());
    std::map<int64_t, int> steps;
    // Differences between consecutive readable frame numbers, with how often each occurs.
    for (size_t i = 1; i < numbers.size(); ++i) steps[numbers[i].number - numbers[i - 1].number] += 1;
    int64_t step = 1;
    int most = 0;
    // Only positive steps count. The map iterates in ascending order and a tie needs a strictly
    // larger count, so ties keep the smaller step.
    for (const auto& [d, n] : steps)
      if (d > 0 && n > most) most = n, step = d;
    int64_t highest = -1;
    for (size_t i = 0; i < numbers.size(); ++i) {
      if (numbers[i].number <= highest) {
        ++result.stalePictures;
        continue;
      }
      if (highest >= 0) {
        const int64_t between = int64_t(numbers[i].index - numbers[i - 1].index) - 1;
        // Example: readable numbers 10, 12, 14, 20 with step 2 and nothing unreadable between 14
        // and 20 give (20 - 14) / 2 - 1 = 2 missing frames.
        result.missingFrames += std::max<int64_t>(0, (numbers[i].number - highest) / step - 1 - between);
      }
      highest = numbers[i].number;
    }
  }
  result.framesSent = sender->videoSessionOut().seqid();
  result.framesReceived = b.video->framesReceived;
  // Each pass overwrites the value, so the count from the last session listed is kept.
  for (const auto& session : receiver->sessions()) result.keyFrameRequests = session->iFrameRequests();
  result.videoDelayMedianMs = median(videoDelays);
  result.audioDelayMedianMs = median(audioDelays);

  // Capture stops first so no new frames enter the send path while the rest shuts down.
  capture->CaptureSessionDestroy();
  receiver->removeAllSessions();
  for (auto& [uid, m] : members) {
    m->video->sender.reset();
    m->video->receiver.reset();
    m->engine->Stop();
    m->session->close();
  }
  // A short run lets tasks queued by the stops and closes finish before the members are destroyed.
  world.runFor(0.1);
  members.clear();
  // The error_code overload reports failure instead of throwing, so cleanup trouble cannot lose
  // the result.
  std::error_code ignored;
  std::filesystem::remove_all(documents, ignored);
  return result;
}

}  // namespace tlk::test
