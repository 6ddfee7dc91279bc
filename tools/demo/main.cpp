// The call lab: members on a simulated network talk (and with --video film and watch each other)
// through real engines; what each heard is written as WAV, what each saw as Y4M, and both measured.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Audio/TLKAudioEngine.h"
#include "Audio/TLKAudioReceiver.h"
#include "Audio/TLKJitterBuffer.h"
#include "AudioLab.h"
#include "CallMeasure.h"
#include "Platform/Audio/VirtualAudioDevice.h"
#include "Platform/Audio/WavFile.h"
#include "Support/AudioSignals.h"
#include "Video/OpenGL/TLKGLView.h"
#include "Video/TLKVideoEngine.h"
#include "VideoLab.h"
#include "VideoStrip.h"

namespace {

struct Options {
  int members = 2;
  double seconds = 10;
  double lossPercent = 3;
  double jitterMs = 15;
  double delayMs = 40;
  double bandwidthKbps = 0;
  uint64_t seed = 1;
  std::string out = "tlkit-demo-out";
  // Loudspeaker heard back by the microphone 30 ms later at this level; none for a headset.
  std::optional<double> echoDb = -25;
  bool together = false;
  bool video = false;
};

void printHelp() {
  std::printf(
      "TLKit audio call lab: members talk over a simulated network in virtual time.\n\n"
      "  --members N      members in the call, 2..8 (default 2; more makes a multiparty call)\n"
      "  --seconds S      virtual seconds of talking (default 10)\n"
      "  --loss P         random packet loss on every link, percent (default 3)\n"
      "  --jitter MS      delay jitter (standard deviation) on every link, ms (default 15)\n"
      "  --delay MS       one-way delay of every link, ms (default 40)\n"
      "  --bandwidth K    link capacity in kbit/s, 0 for unlimited (default 0)\n"
      "  --seed N         random seed of the network (default 1)\n"
      "  --echo DB        loudspeaker heard back by the microphone at DB (default -25; 'off' for a headset)\n"
      "  --together       everybody talks at once instead of taking turns\n"
      "  --video          a video call: every member's synthetic camera is sent and shown; what each\n"
      "                   member's views showed goes to seen-by-<uid>.y4m\n"
      "  --out DIR        where the WAV files go (default ./tlkit-demo-out)\n"
      "  --help           this text\n");
}

bool parse(int argc, char** argv, Options& options) {
  std::map<std::string, std::string> values;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--help" || key == "-h") return false;
    if (key == "--together" || key == "--video") {
      (key == "--video" ? options.video : options.together) = true;
      continue;
    }
    if (i + 1 >= argc || key.rfind("--", 0) != 0) {
      std::fprintf(stderr, "unknown or incomplete option: %s\n", key.c_str());
      return false;
    }
    values[key.substr(2)] = argv[++i];
  }
  try {
    for (const auto& [key, value] : values) {
      if (key == "members")
        options.members = std::stoi(value);
      else if (key == "seconds")
        options.seconds = std::stod(value);
      else if (key == "loss")
        options.lossPercent = std::stod(value);
      else if (key == "jitter")
        options.jitterMs = std::stod(value);
      else if (key == "delay")
        options.delayMs = std::stod(value);
      else if (key == "bandwidth")
        options.bandwidthKbps = std::stod(value);
      else if (key == "seed")
        options.seed = std::stoull(value);
      else if (key == "echo")
        options.echoDb = value == "off" ? std::nullopt : std::optional<double>(std::stod(value));
      else if (key == "out")
        options.out = value;
      else {
        std::fprintf(stderr, "unknown option: --%s\n", key.c_str());
        return false;
      }
    }
  } catch (const std::exception&) {
    std::fprintf(stderr, "option values must be numbers\n");
    return false;
  }
  if (options.members < 2 || options.members > 8 || options.seconds <= 0 || options.seconds > 600 ||
      options.lossPercent < 0 || options.lossPercent > 100 || options.jitterMs < 0 || options.delayMs < 0 ||
      options.bandwidthKbps < 0 || (options.echoDb && *options.echoDb > 0)) {
    std::fprintf(stderr, "option out of range\n");
    return false;
  }
  return true;
}

// Per remote member: what the jitter buffer and decoder did in the last second.
struct Last {
  int64_t sent = 0;
  std::map<int64_t, tlk::TLKAudioSessionIn::Counters> received;
};

void printSecond(int second, tlk::lab::AudioLab& lab, std::map<int64_t, Last>& last) {
  for (const auto& member : lab.members()) {
    Last& before = last[member->uid()];
    auto out = member->engine->audioSessionOut();
    const int64_t sent = out ? int64_t(uint16_t(out->getCurrentSeqid())) : 0;
    const int64_t sentNow = (sent - before.sent + 65536) % 65536;
    before.sent = sent;
    std::printf("%3ds  %lld sent %3lld pkt", second, (long long)member->uid(), (long long)sentNow);
    if (auto receiver = member->engine->receiver()) {
      for (const auto& session : receiver->sessions()) {
        const auto counters = session->counters();
        auto& prev = before.received[session->from()];
        std::printf(
            " | from %lld: %3lld pkt, buffer %3d ms (holds %3d), loss %2d%%, rebuilt %2lld, concealed %2lld",
            (long long)session->from(), (long long)(counters.packetsReceived - prev.packetsReceived),
            session->jitterBuffer().bufferLength() * session->getAudioFrameMs(),
            int(session->jitterBuffer().bufferedSeqids().size()) * session->getAudioFrameMs(),
            session->jitterBuffer().lostRate(), (long long)(counters.framesRecovered - prev.framesRecovered),
            (long long)(counters.framesConcealed - prev.framesConcealed));
        prev = counters;
      }
    }
    std::printf("\n");
  }
}

constexpr int kViewWidth = 320;
constexpr int kViewHeight = 240;
constexpr int kStripFramesPerSecond = 10;

// One frame of every member's strip: its views of the others, as they look now.
void recordStrips(tlk::lab::AudioLab& lab, tlk::lab::VideoLab& video,
                  std::map<int64_t, std::unique_ptr<tlk::demo::VideoStrip>>& strips) {
  for (const auto& member : lab.members()) {
    std::vector<tlk::gl::RGBAPixels> views;
    for (const auto& other : lab.members()) {
      if (other == member) continue;
      auto view = video.view(member->uid(), other->uid());
      views.push_back(view ? view->snapshot() : tlk::gl::RGBAPixels{});
    }
    strips[member->uid()]->addFrame(views);
  }
}

void printVideo(tlk::lab::AudioLab& lab, tlk::lab::VideoLab& video,
                const std::map<int64_t, std::unique_ptr<tlk::demo::VideoStrip>>& strips) {
  std::printf("\nWhat each member saw (per remote member; lip sync: picture behind sound):\n");
  for (const auto& watcher : lab.members()) {
    std::printf("  %lld -> %s\n", (long long)watcher->uid(), strips.at(watcher->uid())->path().c_str());
    for (const auto& sender : lab.members()) {
      if (sender == watcher) continue;
      const auto s = video.stats(watcher->uid(), sender->uid());
      std::printf(
          "     from %lld: %5.1f fps, %6.0f kbit/s, %dx%d, %d freezes, delay %lld ms, lip sync %+d ms%s\n",
          (long long)sender->uid(), s.framesPerSecond, s.kbps, s.width, s.height, s.freezes,
          (long long)s.medianDelayMs, s.medianAvOffsetMs, s.inOrder ? "" : ", OUT OF ORDER");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    printHelp();
    return argc > 1 && std::string(argv[1]) != "--help" && std::string(argv[1]) != "-h" ? 2 : 0;
  }
  tlk::lab::AudioLab lab(options.seed);
  const tlk::sim::LinkConditions link{.delayMs = options.delayMs / 2,
                                      .jitterMs = options.jitterMs / 2,
                                      .reorder = options.jitterMs > 0,
                                      .lossRate = options.lossPercent / 200,
                                      .bandwidthKbps = options.bandwidthKbps};
  for (int i = 0; i < options.members; ++i) {
    auto& member = lab.addMember(1001 + i, link);
    member.kit.videoEngine()->setVideoPreset(4);  // 640×480
    if (options.echoDb)
      member.device->setEchoPath(tlk::EchoPathConfig{.delayMs = 30, .gainDb = *options.echoDb});
  }
  if (!lab.connect(15, options.video ? 2 : 1)) {
    std::string missing;
    for (int64_t uid : lab.notInCall()) missing += " " + std::to_string(uid);
    std::fprintf(stderr, "the call could not be set up: not in the call (client or server):%s\n",
                 missing.c_str());
    return 1;
  }
  std::printf("%d members in the call; each link: %.0f ms delay, %.0f ms jitter, %.1f%% loss%s\n",
              options.members, options.delayMs, options.jitterMs, options.lossPercent,
              options.bandwidthKbps > 0
                  ? (", " + std::to_string(int(options.bandwidthKbps)) + " kbit/s").c_str()
                  : "");
  std::vector<std::vector<int16_t>> sentences;
  for (size_t i = 0; i < lab.members().size(); ++i) {
    sentences.push_back(tlk::test::speech(int(i % tlk::test::kSpeechSentences)));
    if (sentences.back().empty()) {
      std::fprintf(stderr, "espeak-ng could not render speech\n");
      return 1;
    }
  }
  if (options.together) {
    for (size_t i = 0; i < lab.members().size(); ++i) lab.members()[i]->startSpeaking(sentences[i]);
  } else {
    lab.startConversation(sentences);
  }

  std::filesystem::create_directories(options.out);
  std::optional<tlk::lab::VideoLab> video;
  std::map<int64_t, std::unique_ptr<tlk::demo::VideoStrip>> strips;
  if (options.video) {
    video.emplace(lab);
    video->showEveryone(kViewWidth, kViewHeight);
    video->startMeasuring();
    for (const auto& member : lab.members()) {
      strips[member->uid()] = std::make_unique<tlk::demo::VideoStrip>(
          std::filesystem::path(options.out) / ("seen-by-" + std::to_string(member->uid()) + ".y4m"),
          kViewWidth, kViewHeight, options.members - 1, kStripFramesPerSecond);
    }
  }

  std::map<int64_t, Last> last;
  for (int second = 1; second <= int(options.seconds); ++second) {
    if (video) {
      for (int step = 0; step < kStripFramesPerSecond; ++step) {
        lab.run(1.0 / kStripFramesPerSecond);
        recordStrips(lab, *video, strips);
      }
    } else {
      lab.run(1);
    }
    printSecond(second, lab, last);
  }

  std::printf("\nWhat each member heard (mouth-to-ear delay and correlation per speaker; SNR of the mix):\n");
  for (const auto& listener : lab.members()) {
    const auto heard = listener->heard();
    std::vector<std::vector<int16_t>> spoken;
    std::vector<std::span<const int16_t>> references;
    for (const auto& speaker : lab.members()) {
      if (speaker.get() == listener.get()) continue;
      spoken.push_back(speaker->spokenAlignedTo(*listener, heard.size()));
    }
    for (const auto& s : spoken) references.emplace_back(s);
    const auto measured = tlk::lab::measureHeard(heard, references, 48000, 1000);
    const auto path =
        std::filesystem::path(options.out) / ("heard-by-" + std::to_string(listener->uid()) + ".wav");
    if (auto file = tlk::WavFileWriter::create(path, 48000)) file->write(heard);
    std::printf("  %lld -> %s:", (long long)listener->uid(), path.c_str());
    size_t k = 0;
    for (const auto& speaker : lab.members()) {
      if (speaker.get() == listener.get()) continue;
      const auto& from = measured.speakers[k++];
      if (from.windowsSpoken == 0) {
        std::printf(" from %lld: nothing said yet", (long long)speaker->uid());
      } else {
        std::printf(" from %lld %d ms (r=%.2f)", (long long)speaker->uid(), from.delayMs, from.correlation);
      }
    }
    const bool anySpoken = std::any_of(measured.speakers.begin(), measured.speakers.end(),
                                       [](const auto& from) { return from.windowsSpoken > 0; });
    if (anySpoken) std::printf("; SNR %.1f dB", measured.snrDb);
    std::printf("\n");
  }
  if (video) printVideo(lab, *video, strips);
  return 0;
}
