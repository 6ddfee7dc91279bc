/*
 * Runs a real audio call between tlkit-call child processes and measures what each member heard.
 * The constructor renders one sentence per member and lays them end to end in one shared round, so
 * each member's looped track holds its own sentence at its turn and silence elsewhere.
 * startServers brings up nats-server, coturn when asked, and the signalling service; call then
 * starts the answerers before the caller and waits for all exits. heardBy lines a listener's
 * recording up with a speaker's track using the times both clients printed, and the destructor
 * stops clients before servers, then deletes the files unless keepFiles was called.
 */
#include "Transport/Net/ProcessCall.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "Platform/Audio/WavFile.h"
#include "Runtime/RealRuntime.h"
#include "SignalService.h"
#include "Support/AudioSignals.h"
#include "Support/Eventually.h"
#include "Transport/TLKLog.h"

namespace tlk::test {

namespace {

// Sample rate for rendering and writing speech, and for turning the clients' microsecond times
// into sample offsets in heardBy.
constexpr int32_t kRate = 48000;
constexpr int32_t kMaxDelayMs = 1000;
// Real-time scheduling on a busy machine makes the jitter buffers stretch and squeeze the sound, so
// the delay wanders within a second: short windows follow it.
constexpr int32_t kWindowMs = 250;
const std::string kTurnSecret = "two-process-secret";

// What a client printed: "speaking since <µs>", "heard since <µs>", "established <sid>".
std::map<std::string, int64_t> printedTimes(const std::filesystem::path& output) {
  // If a key is printed more than once, the last value wins; a key never printed is absent, which
  // heardBy treats as nothing to measure.
  std::ifstream in(output);
  std::map<std::string, int64_t> times;
  std::string line;
  while (std::getline(in, line)) {
    for (const char* key : {"speaking since ", "heard since ", "established "})
      if (line.rfind(key, 0) == 0) times[key] = std::stoll(line.substr(std::strlen(key)));
  }
  return times;
}

}  // namespace

ProcessCall::ProcessCall(const std::string& name, int count)
    : members(size_t(count)),
      dir_(std::filesystem::temp_directory_path() /
           ("tlk-two-process-" + std::to_string(::getpid()) + "-" + name)),
      rt_(std::make_unique<RealRuntime>()),
      serviceLog_(std::make_unique<TLKLogger>(&rt_->clock())) {
  std::filesystem::create_directories(dir_);
  // They take turns, as people do: the first one's sentence, then the second one's, ..., over and over.
  std::vector<std::vector<int16_t>> sentences;
  // Round length is the sum of every sentence: two sentences of 100000 and 120000 samples make a
  // round of 220000, and the second member's sentence starts at sample 100000 of its track.
  size_t round = 0;
  for (int i = 0; i < count; ++i) {
    sentences.push_back(speech(i % kSpeechSentences, kRate));
    // An early return here or at a failed writer leaves ready_ false, so tests can skip.
    if (sentences.back().empty()) return;
    round += sentences.back().size();
  }
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    Party& p = members[size_t(i)];
    p.uid = kFirstUid + i;
    // Zeroed to the full round first, so the member is silent while the others take their turns.
    p.words.assign(round, 0);
    std::copy(sentences[size_t(i)].begin(), sentences[size_t(i)].end(), p.words.begin() + std::ptrdiff_t(at));
    at += sentences[size_t(i)].size();
    const std::string name = std::to_string(p.uid);
    p.speak = dir_ / (name + "-says.wav");
    p.heard = dir_ / (name + "-heard.wav");
    p.output = dir_ / (name + ".out");
    auto writer = WavFileWriter::create(p.speak.string(), kRate);
    if (!writer) return;
    writer->write(p.words);
  }
  ready_ = true;
}

ProcessCall::~ProcessCall() {
  for (Party& p : members) p.process.stop();
  stopServers();
  if (!keep_) std::filesystem::remove_all(dir_);
}

void ProcessCall::stopServers() {
  signal_.stop();
  service_.reset();
  turn_.reset();
  nats_.reset();
}

std::optional<std::string> ProcessCall::startServers(bool withRelay, const ServerPlace& place) {
  // Stopping first means a second call replaces any running servers instead of starting beside
  // them.
  stopServers();
  nats_ = std::make_unique<NatsServer>(uids(), "tlkit", place);
  if (!nats_->running()) return "nats-server is not installed";
  relays_.clear();
  if (withRelay) {
    turn_ = std::make_unique<TurnServer>(kTurnSecret, place);
    if (!turn_->running()) return "turnserver is not installed";
    relays_.push_back(turn_->address());
  }
  // With no network namespace the service runs in this process; otherwise a tlkit-signal process
  // is launched at `place`, configured only through environment variables.
  if (place.netns.empty()) {
    service_ = net::SignalService::start(
        *rt_, *serviceLog_,
        {.endpoint = nats_->service(), .turnServers = relays_, .turnSecret = kTurnSecret});
    return service_ ? std::nullopt : std::optional<std::string>("the signalling service did not start");
  }
  const auto endpoint = nats_->service();
  std::vector<std::string> environment = {
      "TLKIT_CONFIG=", "TLKIT_NATS_URL=" + endpoint.url, "TLKIT_NATS_USER=" + endpoint.user,
      "TLKIT_NATS_PASSWORD=" + endpoint.password, "TLKIT_TURN_SECRET=" + kTurnSecret};
  if (turn_)
    environment.push_back("TLKIT_TURN_SERVERS=" + place.address + ":" +
                          std::to_string(turn_->address().port));
  if (!signal_.start(place.launch({TLKIT_SIGNAL_PATH}), (dir_ / "signal.out").string(), environment))
    return "tlkit-signal did not start";
  return std::nullopt;
}

bool ProcessCall::start(Party& p, std::vector<std::string> role,
                        const std::vector<std::string>& extraEnvironment) {
  const auto endpoint = nats_->client(p.uid);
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

bool ProcessCall::restartSignalling() {
  service_.reset();
  if (!nats_ || !nats_->restart()) return false;
  service_ = net::SignalService::start(
      *rt_, *serviceLog_, {.endpoint = nats_->service(), .turnServers = relays_, .turnSecret = kTurnSecret});
  return service_ != nullptr;
}

std::vector<std::optional<int>> ProcessCall::call(double seconds, const std::vector<std::string>& environment,
                                                  const std::function<void()>& whileMediaFlows) {
  const std::string length = "--seconds=" + std::to_string(seconds);
  std::string callees;
  // Answerers start before the caller so they are listening when it dials; callees becomes a list
  // such as "1002,1003".
  for (size_t i = 1; i < members.size(); ++i) {
    if (!start(members[i], {"--answer", length}, environment)) return {};
    callees += (i > 1 ? "," : "") + std::to_string(members[i].uid);
  }
  if (!start(members[0], {"--call=" + callees, length}, environment)) return {};
  // The clients log "link to <uid> up" (--verbose) once media flows to that member.
  if (whileMediaFlows && eventually(
                             [&] {
                               for (const Party& p : members)
                                 if (output(p).find("up (") == std::string::npos) return false;
                               return true;
                             },
                             std::chrono::milliseconds(int64_t(seconds * 1000))))
    whileMediaFlows();
  // Each exit is awaited for the call's length plus a minute; awaitExit gives none for a process
  // that did not end.
  const auto patience = std::chrono::milliseconds(int64_t(seconds * 1000) + 60000);
  std::vector<std::optional<int>> exits;
  for (Party& p : members) exits.push_back(p.process.awaitExit(patience));
  return exits;
}

std::vector<int64_t> ProcessCall::uids() const {
  std::vector<int64_t> out;
  for (const Party& p : members) out.push_back(p.uid);
  return out;
}

lab::HeardSpeaker ProcessCall::heardBy(const Party& listener, const Party& speaker) const {
  const auto recording = readMonoAudioFile(listener.heard.string());
  const auto heardTimes = printedTimes(listener.output);
  const auto spokenTimes = printedTimes(speaker.output);
  if (!recording || !heardTimes.count("heard since ") || !spokenTimes.count("speaking since ")) return {};
  // Links take seconds through NATs: what came before the first sound says nothing of the path.
  const auto& all = recording->samples;
  // First sample louder than 300 in magnitude; an all-quiet recording gives its full length,
  // leaving nothing heard.
  const auto firstSound =
      std::find_if(all.begin(), all.end(), [](int16_t s) { return std::abs(int(s)) > 300; }) - all.begin();
  const std::vector<int16_t> heard(all.begin() + firstSound, all.end());
  // The speaker's words as they were said at the time each heard sample played.
  std::vector<int16_t> said(heard.size());
  // Offset in samples from the speaker's start to the first heard sound: heard since 2000000 µs
  // after speaking since gives 2 × 48000 = 96000, plus a firstSound of 4800 is 100800, so heard
  // sample i is compared with words[(100800 + i) % size]. Multiplying before dividing keeps
  // sub-second precision.
  const int64_t offset =
      (heardTimes.at("heard since ") - spokenTimes.at("speaking since ")) * kRate / 1000000 + firstSound;
  for (size_t i = 0; i < said.size(); ++i) {
    const int64_t at = offset + int64_t(i);
    // Positions before the speaker began count as silence; later ones wrap, since the words are
    // looped.
    said[i] = at >= 0 ? speaker.words[size_t(at) % speaker.words.size()] : 0;
  }
  const auto measured = lab::measureHeard(heard, {said}, kRate, kMaxDelayMs, kWindowMs);
  // An empty HeardSpeaker when no speaker could be measured, as for missing recordings or times
  // above.
  return measured.speakers.empty() ? lab::HeardSpeaker{} : measured.speakers[0];
}

std::string ProcessCall::output(const Party& p) {
  std::ifstream in(p.output);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<double> ProcessCall::cpuSeconds(const Party& p) {
  const std::string text = output(p);
  // rfind takes the last print; strtod yields 0 when no number follows the key.
  const auto at = text.rfind("cpu seconds ");
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(text.c_str() + at + std::strlen("cpu seconds "), nullptr);
}

}  // namespace tlk::test
