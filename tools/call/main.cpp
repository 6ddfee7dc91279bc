// tlkit-call: one client on TLKit's real network. It logs in as --uid (credentials from TLKIT_*
// variables or the TLKIT_CONFIG file, see the README), then calls --call=UID (several, comma-separated,
// make a multiparty call) or answers the first call that comes (--answer), keeps the call --seconds
// long and hangs up (one who answered waits a little longer for the caller to end it first). With
// --speak=FILE its microphone says the file over and over and with --heard=FILE its loudspeaker is recorded;
// the times printed ("speaking since", "heard since", steady-clock µs) let another program line the two up;
// at its end it prints the processor time it used ("cpu seconds");
// --verbose prints the library's log. Exit status: 0 after a call, 1 when it
// cannot log in, 2 for a usage mistake, 3 when no call came about.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tlkit.h>

#include "Platform/Audio/VirtualAudioDevice.h"
#include "Platform/Audio/WavFile.h"
#include "Transport/Net/NatsTransport.h"
#include "Transport/Net/NetConfig.h"

namespace {

using namespace tlk;

struct Arguments {
  int64_t uid = 0;
  std::vector<int64_t> call;
  bool answer = false;
  bool video = false;
  bool verbose = false;
  double seconds = 10;
  std::string speak, heard;
  std::vector<const char*> deviceArgs;  // for the device choice
};

const char kUsage[] =
    "usage: tlkit-call --uid=UID (--call=UID[,UID...] | --answer) [--video] [--seconds=S] [--verbose]\n"
    "                  [--speak=FILE.wav] [--heard=FILE.wav] [--audio-device=NAME] [--camera=NAME]\n";

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments a;
  a.deviceArgs.push_back(argv[0]);
  auto value = [](const char* arg, const char* name) -> const char* {
    const size_t n = std::strlen(name);
    return std::strncmp(arg, name, n) == 0 ? arg + n : nullptr;
  };
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    char* end = nullptr;
    if (const char* v = value(arg, "--uid=")) {
      a.uid = std::strtoll(v, &end, 10);
    } else if (const char* v = value(arg, "--call=")) {
      for (end = const_cast<char*>(v); *end;) {
        a.call.push_back(std::strtoll(end, &end, 10));
        if (*end == ',')
          ++end;
        else if (*end)
          break;
      }
    } else if (const char* v = value(arg, "--seconds=")) {
      a.seconds = std::strtod(v, &end);
    } else if (const char* v = value(arg, "--speak=")) {
      a.speak = v;
    } else if (const char* v = value(arg, "--heard=")) {
      a.heard = v;
    } else if (std::strcmp(arg, "--answer") == 0) {
      a.answer = true;
    } else if (std::strcmp(arg, "--video") == 0) {
      a.video = true;
    } else if (std::strcmp(arg, "--verbose") == 0) {
      a.verbose = true;
    } else if (value(arg, "--audio-device=") || value(arg, "--camera=")) {
      a.deviceArgs.push_back(arg);
    } else {
      return std::nullopt;
    }
    if (end && *end) return std::nullopt;
  }
  const bool calls =
      !a.call.empty() && std::all_of(a.call.begin(), a.call.end(), [](int64_t u) { return u > 0; });
  if (a.uid <= 0 || calls == a.answer || (!a.call.empty() && !calls) || a.seconds <= 0) return std::nullopt;
  return a;
}

// The call's course as this program follows it; the call manager reports on the main queue.
class CallFollower : public TLKCallManagerDelegate {
 public:
  CallFollower(Queue& main, TLKCallManager& manager, bool answer)
      : main_(main), manager_(manager), answer_(answer) {}

  void onReceiveInvite(int64_t sessionId, int64_t from, int64_t, const std::string&) override {
    std::printf("invited by %lld (session %lld)\n", static_cast<long long>(from),
                static_cast<long long>(sessionId));
    if (answer_) manager_.accept();
  }
  void onCallEstablished(int64_t sessionId) override {
    std::printf("established %lld\n", static_cast<long long>(sessionId));
    set([this] { established_ = true; });
  }
  void onCallEnd(const TLKCallResultInfo& result) override {
    std::printf("ended %lld\n", static_cast<long long>(result.code));
    set([this] { ended_ = true; });
  }
  void onCallStatus(const TLKCallStatus& s) override {
    std::printf("status: round trip %d ms, loss down %d%% up %d%%, in %d B/s, out %d B/s\n", s.RTT,
                s.lossRateDown, s.lossRateUp, s.trafficIn, s.trafficOut);
  }

  bool awaitEstablished(std::chrono::milliseconds within) {
    return await(within, [this] { return established_; });
  }
  bool awaitEnded(std::chrono::milliseconds within) {
    return await(within, [this] { return ended_; });
  }
  void onMain(Task task) { main_.async(std::move(task)); }

 private:
  template <typename Fn>
  void set(Fn fn) {
    std::lock_guard lock(mutex_);
    fn();
    std::fflush(stdout);
    changed_.notify_all();
  }
  template <typename Pred>
  bool await(std::chrono::milliseconds within, Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, pred);
  }

  Queue& main_;
  TLKCallManager& manager_;
  const bool answer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool established_ = false, ended_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const auto args = parse(argc, argv);
  if (!args) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string error;
  const auto config = net::loadNetConfig(&error);
  if (!config) {
    std::fprintf(stderr, "tlkit-call: %s\n", error.c_str());
    return 2;
  }
  TLKitOptions options;
  if (!deviceOptionsFromCommandLine(int(args->deviceArgs.size()), args->deviceArgs.data(), options)) return 2;

  TLKit::enableConsoleLog(args->verbose);
  RealRuntime runtime;
  runtime.startMainThread();
  auto backend = std::make_shared<net::NatsTransport>(
      TLKAccount{args->uid}, net::NatsTransport::Options{config->nats, config->subjectPrefix,
                                                         config->iceAddresses, config->iceForceRelay});
  TLKSdwan service(runtime, backend);

  std::shared_ptr<VirtualAudioDevice> device;
  if (!args->speak.empty() || !args->heard.empty()) {
    device = VirtualAudioDevice::create(runtime);
    if (!args->speak.empty()) {
      const auto words = readMonoAudioFile(args->speak);
      if (!words || words->samples.empty()) {
        std::fprintf(stderr, "tlkit-call: cannot read %s\n", args->speak.c_str());
        return 2;
      }
      auto samples = std::make_shared<const std::vector<int16_t>>(words->samples);
      const int32_t fileRate = words->sampleRate;
      Clock& clock = runtime.clock();
      const int64_t since = clock.monotonicUs();
      // Each block is what the file says at the block's time, so the time alone tells what was said.
      device->setMicrophone(MicrophoneSource::generator(
          [&clock, since, samples, fileRate](std::span<int16_t> block, int64_t, int32_t rate) {
            if (rate != fileRate) return;
            const int64_t first = (clock.monotonicUs() - since) * rate / 1000000;
            for (size_t i = 0; i < block.size(); ++i)
              block[i] = (*samples)[size_t(first + int64_t(i)) % samples->size()];
          }));
      std::printf("speaking since %lld\n", static_cast<long long>(since));
    }
    if (!args->heard.empty() && !device->setSpeakerFile(args->heard, 48000)) {
      std::fprintf(stderr, "tlkit-call: cannot write %s\n", args->heard.c_str());
      return 2;
    }
    options.audioDevices = device;
  }
  options.service = &service;
  TLKit kit(std::move(options));
  auto follower = std::make_shared<CallFollower>(runtime.mainQueue(), kit.callManager(), args->answer);
  kit.callManager().addDelegate(follower);
  // Online only now that the call manager takes signals.
  if (!backend->connect()) {
    std::fprintf(stderr, "tlkit-call: cannot log in to %s as %s\n", config->nats.url.c_str(),
                 config->nats.user.c_str());
    return 1;
  }

  const int64_t mediaType = args->video ? 2 : 1;
  if (args->call.size() == 1) {
    const int64_t peer = args->call[0];
    follower->onMain([&kit, peer, mediaType] { kit.callManager().callOneOne(peer, mediaType, {}); });
  } else if (!args->call.empty()) {
    follower->onMain(
        [&kit, uids = args->call, mediaType] { kit.callManager().callMultiparty(uids, mediaType, {}); });
  }
  const auto callMs = std::chrono::milliseconds(int64_t(args->seconds * 1000));
  if (!follower->awaitEstablished(std::chrono::seconds(args->answer ? 120 : 60))) {
    std::fprintf(stderr, "tlkit-call: no call came about\n");
    return 3;
  }
  // The caller ends the call; one who answered gives it a little longer (a multiparty call goes on
  // without its caller, so then it leaves by itself).
  if (!follower->awaitEnded(callMs + std::chrono::seconds(args->answer ? 3 : 0)))
    follower->onMain([&kit] { kit.callManager().hangup(); });
  follower->awaitEnded(std::chrono::seconds(10));
  if (device && !args->heard.empty()) {
    device->closeSpeakerFile();
    if (const auto since = device->speakerStartUs())
      std::printf("heard since %lld\n", static_cast<long long>(*since));
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("cpu seconds %.3f\n", double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
  std::fflush(stdout);
  return 0;
}
