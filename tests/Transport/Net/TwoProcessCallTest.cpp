// Two tlkit-call processes make a one-to-one audio call through a real nats-server, the signalling
// service and, when the direct path is closed to them, a real coturn relay — on loopback, and as
// machines behind NAT made of network namespaces. Each hears what the other says, measured against
// the words it said.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "CallMeasure.h"
#include "Platform/Audio/WavFile.h"
#include "Runtime/RealRuntime.h"
#include "SignalService.h"
#include "Support/AudioSignals.h"
#include "Transport/Net/NatLab.h"
#include "Transport/Net/NatsServer.h"
#include "Transport/Net/TurnServer.h"
#include "Transport/TLKLog.h"

namespace tlk::test {
namespace {

constexpr int64_t kAlice = 1001, kBob = 1002;
constexpr int32_t kRate = 48000;
constexpr int32_t kMaxDelayMs = 1000;
const std::string kTurnSecret = "two-process-secret";

// What one client process printed: "speaking since <µs>", "heard since <µs>", "established <sid>".
std::map<std::string, int64_t> printedTimes(const std::filesystem::path& output) {
  std::ifstream in(output);
  std::map<std::string, int64_t> times;
  std::string line;
  while (std::getline(in, line)) {
    for (const char* key : {"speaking since ", "heard since ", "established "})
      if (line.rfind(key, 0) == 0) times[key] = std::stoll(line.substr(std::strlen(key)));
  }
  return times;
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TwoProcessCallTest : public ::testing::Test {
 protected:
  struct Party {
    int64_t uid;
    std::vector<int16_t> words;
    std::filesystem::path speak, heard, output;
    ChildProcess process;
    ServerPlace place;  // where the client runs; its address is not used
  };

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("tlk-two-process-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    // They take turns, as people do: Alice's sentence, then Bob's, over and over.
    const auto first = speech(0, kRate), second = speech(1, kRate);
    if (first.empty() || second.empty()) GTEST_SKIP() << "espeak-ng cannot render speech";
    alice.words = first;
    alice.words.resize(first.size() + second.size(), 0);
    bob.words.assign(first.size(), 0);
    bob.words.insert(bob.words.end(), second.begin(), second.end());
    for (Party* p : {&alice, &bob}) {
      const std::string name = std::to_string(p->uid);
      p->speak = dir / (name + "-says.wav");
      p->heard = dir / (name + "-heard.wav");
      p->output = dir / (name + ".out");
      auto writer = WavFileWriter::create(p->speak.string(), kRate);
      ASSERT_TRUE(writer);
      writer->write(p->words);
    }
  }
  void TearDown() override {
    signal.stop();
    // What a failed call said and heard stays for a look.
    if (HasFailure()) std::printf("files of the call: %s\n", dir.c_str());
    if (!dir.empty() && !HasFailure()) std::filesystem::remove_all(dir);
  }

  // nats-server, coturn (when `withRelay`) and the signalling service at `place`: in this process on
  // loopback, as a tlkit-signal process elsewhere.
  void startServers(bool withRelay, const ServerPlace& place = {}) {
    nats = std::make_unique<NatsServer>(std::vector<int64_t>{kAlice, kBob}, "tlkit", place);
    if (!nats->running()) GTEST_SKIP() << "nats-server is not installed";
    std::vector<net::TurnServerAddress> relays;
    if (withRelay) {
      turn = std::make_unique<TurnServer>(kTurnSecret, place);
      if (!turn->running()) GTEST_SKIP() << "turnserver is not installed";
      relays.push_back(turn->address());
    }
    if (place.netns.empty()) {
      service = net::SignalService::start(
          rt, serviceLog, {.endpoint = nats->service(), .turnServers = relays, .turnSecret = kTurnSecret});
      ASSERT_TRUE(service);
      return;
    }
    const auto endpoint = nats->service();
    std::vector<std::string> environment = {
        "TLKIT_CONFIG=", "TLKIT_NATS_URL=" + endpoint.url, "TLKIT_NATS_USER=" + endpoint.user,
        "TLKIT_NATS_PASSWORD=" + endpoint.password, "TLKIT_TURN_SECRET=" + kTurnSecret};
    if (turn)
      environment.push_back("TLKIT_TURN_SERVERS=" + place.address + ":" +
                            std::to_string(turn->address().port));
    ASSERT_TRUE(signal.start(place.launch({TLKIT_SIGNAL_PATH}), (dir / "signal.out").string(), environment));
  }

  bool start(Party& p, std::vector<std::string> role, const std::vector<std::string>& extraEnvironment) {
    const auto endpoint = nats->client(p.uid);
    std::vector<std::string> environment = {"TLKIT_CONFIG=", "TLKIT_NATS_URL=" + endpoint.url,
                                            "TLKIT_NATS_USER=" + endpoint.user,
                                            "TLKIT_NATS_PASSWORD=" + endpoint.password};
    // On this machine the links use loopback; a client in a namespace has its own network.
    if (p.place.netns.empty()) environment.push_back("TLKIT_ICE_ADDRESSES=127.0.0.1");
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<std::string> argv = {TLKIT_CALL_PATH, "--uid=" + std::to_string(p.uid), "--verbose",
                                     "--speak=" + p.speak.string(), "--heard=" + p.heard.string()};
    argv.insert(argv.end(), role.begin(), role.end());
    return p.process.start(p.place.launch(argv), p.output.string(), environment);
  }

  // Runs the call: Bob answers, Alice calls and hangs up after `seconds`.
  void call(double seconds, const std::vector<std::string>& environment = {}) {
    ASSERT_TRUE(start(bob, {"--answer", "--seconds=" + std::to_string(seconds)}, environment));
    ASSERT_TRUE(start(alice, {"--call=" + std::to_string(kBob), "--seconds=" + std::to_string(seconds)},
                      environment));
    const auto patience = std::chrono::milliseconds(int64_t(seconds * 1000) + 60000);
    EXPECT_EQ(alice.process.awaitExit(patience), 0) << contents(alice.output);
    EXPECT_EQ(bob.process.awaitExit(patience), 0) << contents(bob.output);
  }

  // How well `listener` heard `speaker`, from the first sound on (links take seconds through NATs).
  lab::HeardSpeaker heardBy(const Party& listener, const Party& speaker) {
    const auto recording = readMonoAudioFile(listener.heard.string());
    const auto heardTimes = printedTimes(listener.output);
    const auto spokenTimes = printedTimes(speaker.output);
    if (!recording || !heardTimes.count("heard since ") || !spokenTimes.count("speaking since ")) return {};
    const auto& all = recording->samples;
    const auto firstSound =
        std::find_if(all.begin(), all.end(), [](int16_t s) { return std::abs(int(s)) > 300; }) - all.begin();
    const std::vector<int16_t> heard(all.begin() + firstSound, all.end());
    // The speaker's words as they were said at the time each heard sample played.
    std::vector<int16_t> said(heard.size());
    const int64_t offset =
        (heardTimes.at("heard since ") - spokenTimes.at("speaking since ")) * kRate / 1000000 + firstSound;
    for (size_t i = 0; i < said.size(); ++i) {
      const int64_t at = offset + int64_t(i);
      said[i] = at >= 0 ? speaker.words[size_t(at) % speaker.words.size()] : 0;
    }
    const auto measured = lab::measureHeard(heard, {said}, kRate, kMaxDelayMs);
    return measured.speakers.empty() ? lab::HeardSpeaker{} : measured.speakers[0];
  }

  // Checks what each heard, and the path each link took ("direct" or "relayed").
  void expectHeardEachOther(const std::string& path) {
    for (const Party* p : {&alice, &bob})
      EXPECT_NE(contents(p->output).find("up (" + path + ")"), std::string::npos) << contents(p->output);
    for (auto [listener, speaker] : {std::pair{&alice, &bob}, std::pair{&bob, &alice}}) {
      const auto heard = heardBy(*listener, *speaker);
      std::printf("%lld heard %lld %d ms late, r=%.3f over %d windows\n", (long long)listener->uid,
                  (long long)speaker->uid, heard.delayMs, heard.correlation, heard.windowsSpoken);
      // Real-time scheduling makes the jitter buffers stretch and squeeze the sound, so the delay
      // wanders within each measured second: far above chance, below what the simulated network gives.
      EXPECT_GE(heard.windowsSpoken, 2) << listener->uid << " hearing " << speaker->uid;
      EXPECT_GT(heard.correlation, 0.35) << listener->uid << " hearing " << speaker->uid;
      EXPECT_GT(heard.delayMs, 0);
      EXPECT_LT(heard.delayMs, 400) << listener->uid << " hearing " << speaker->uid;
      RecordProperty("mouth_to_ear_ms_" + std::to_string(listener->uid), heard.delayMs);
    }
  }

  std::unique_ptr<NatsServer> nats;
  std::unique_ptr<TurnServer> turn;
  RealRuntime rt;
  TLKLogger serviceLog{&rt.clock()};
  std::unique_ptr<net::SignalService> service;
  ChildProcess signal;
  std::filesystem::path dir;
  Party alice{kAlice, {}, {}, {}, {}, {}, {}};
  Party bob{kBob, {}, {}, {}, {}, {}, {}};
};

TEST_F(TwoProcessCallTest, OnLoopbackTheTwoHearEachOtherDirectly) {
  startServers(/*withRelay=*/false);
  if (IsSkipped() || HasFatalFailure()) return;
  call(12);
  expectHeardEachOther("direct");
}

TEST_F(TwoProcessCallTest, WithOnlyTheRelayPathLeftTheyHearEachOtherThroughTurn) {
  startServers(/*withRelay=*/true);
  if (IsSkipped() || HasFatalFailure()) return;
  call(12, {"TLKIT_ICE_FORCE_RELAY=true"});
  expectHeardEachOther("relayed");
}

// Each client behind a NAT of its own: the relay's STUN answer shows each its public address, and the
// two punch through both NATs to each other; with the routers dropping everything between them, only
// the relay is left.
TEST_F(TwoProcessCallTest, BehindNatTheyFindTheDirectPathOrTheRelayWhenThatIsBlocked) {
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "direct path blocked" : "direct path open");
    NatLab lab(2);
    if (!lab.built()) GTEST_SKIP() << "network namespaces cannot be made here (root, iproute2, nftables)";
    if (blocked) {
      ASSERT_TRUE(lab.blockDirectPaths());
    }
    alice.place.netns = lab.client(0);
    bob.place.netns = lab.client(1);
    startServers(/*withRelay=*/true, lab.servers());
    if (IsSkipped() || HasFatalFailure()) return;
    call(16);
    expectHeardEachOther(blocked ? "relayed" : "direct");
    signal.stop();
    turn.reset();
    nats.reset();
  }
}

}  // namespace
}  // namespace tlk::test
