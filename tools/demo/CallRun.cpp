/*
 * Plays one scenario through an AudioLab in virtual time. The constructor adds one member per plan
 * and sets every link. start gives each member speech, connects the members present at second 0,
 * and only then creates the recorder and the optional video and whiteboard. runSecond advances a
 * second in tenths, applying link changes, joins and leaves, and then samples; it uses recorder_,
 * which exists only after start succeeded. finish hangs up and runs on, so that measureHeard and
 * qualityReports can read what the lab recorded and what the server received.
 */
#include "CallRun.h"

#include <algorithm>

#include "Call/TLKCallConstants.h"
#include "Call/TLKCallManager.h"
#include "CallMeasure.h"
#include "Platform/Audio/VirtualAudioDevice.h"
#include "Platform/Audio/WavFile.h"
#include "Runtime/Dict.h"
#include "Support/AudioSignals.h"
#include "Video/TLKVideoEngine.h"
#include "VideoRecording.h"
#include "WhiteboardSketch.h"

namespace tlk::demo {

namespace {

// The media kinds handed to connect and join.
constexpr int64_t kAudioOnly = 1, kAudioAndVideo = 2;
constexpr double kSetUpSeconds = 15;
// Mouth-to-ear delays are searched up to this.
constexpr int32_t kMaxDelayMs = 1000;

}  // namespace

CallRun::CallRun(const Scenario& scenario, std::filesystem::path out)
    : scenario_(scenario), out_(std::move(out)), lab_(scenario.seed) {
  for (const auto& plan : scenario_.members) {
    auto& member = lab_.addMember(plan.uid, {});
    member.kit.videoEngine()->setVideoPreset(4);  // 640×480
    if (scenario_.echoDb)
      member.device->setEchoPath(tlk::EchoPathConfig{.delayMs = 30, .gainDb = *scenario_.echoDb});
  }
  // Links are in place before the call so that setting up runs over them; outage times here still
  // count from a callStartMs_ of 0.
  applyLinks(0);
}

CallRun::~CallRun() = default;

void CallRun::applyLinks(double second) {
  for (const auto& plan : scenario_.members) {
    // With the scenario's 40 ms delay and 3% loss, each member's link gets 20 ms and a loss rate
    // of 0.015.
    const LinkPlan link = scenario_.linkOf(plan.uid);
    // The scenario's figures are member to member: each member's own link carries half.
    sim::LinkConditions conditions{.delayMs = link.delayMs / 2,
                                   .jitterMs = link.jitterMs / 2,
                                   .reorder = link.jitterMs > 0,
                                   .lossRate = scenario_.lossPercentAt(plan.uid, second) / 200,
                                   .bandwidthKbps = link.bandwidthKbps};
    for (const auto& outage : scenario_.outages) {
      if (outage.member && *outage.member != plan.uid) continue;
      // Outage times in the scenario count from the call's start, so they are turned into runtime
      // monotonic milliseconds from callStartMs_.
      const int64_t startMs = callStartMs_ + int64_t(outage.atSeconds * 1000);
      conditions.outages.push_back({startMs, startMs + int64_t(outage.seconds * 1000)});
    }
    lab_.world().setLink(plan.uid, conditions);
  }
}

std::optional<std::string> CallRun::start() {
  std::vector<std::vector<int16_t>> sentences;
  for (size_t i = 0; i < lab_.members().size(); ++i) {
    // Sentences are reused in turn when there are more members than kSpeechSentences.
    sentences.push_back(tlk::test::speech(int(i % tlk::test::kSpeechSentences)));
    // An empty sentence means the speech could not be rendered, and the run stops before any call.
    if (sentences.back().empty()) return "espeak-ng could not render speech";
  }
  if (scenario_.together) {
    for (size_t i = 0; i < lab_.members().size(); ++i) lab_.members()[i]->startSpeaking(sentences[i]);
  } else {
    lab_.startConversation(sentences);
  }
  std::vector<int64_t> first;
  for (const auto& plan : scenario_.members)
    if (plan.joinAtSeconds == 0) first.push_back(plan.uid);
  // The call is multiparty when more than two members start it, or when the scenario has
  // membership changes.
  const bool multiparty = first.size() > 2 || scenario_.hasMembershipChanges();
  if (!lab_.connect(first, multiparty, kSetUpSeconds, scenario_.video ? kAudioAndVideo : kAudioOnly)) {
    std::string missing;
    for (int64_t uid : lab_.notInCall(first)) missing += " " + std::to_string(uid);
    return "the call could not be set up: not in the call (client or server):" + missing;
  }
  // Second 0 is the moment the call was set up. Applying the links again moves the outages onto
  // this clock.
  callStartMs_ = lab_.world().runtime().clock().monotonicMs();
  applyLinks(0);
  recorder_ = std::make_unique<CallRecorder>(lab_);
  if (scenario_.video) video_ = std::make_unique<VideoRecording>(lab_, out_, scenario_.seconds);
  if (scenario_.whiteboard) whiteboard_ = std::make_unique<WhiteboardSketch>(lab_);
  return std::nullopt;
}

void CallRun::applyMembership(double from, double to) {
  const int64_t media = scenario_.video ? kAudioAndVideo : kAudioOnly;
  for (const auto& plan : scenario_.members) {
    lab::AudioLabMember& member = *lab_.member(plan.uid);
    // Members with a join time of 0 were connected in start. The window is half-open, so each join
    // or leave fires in exactly one step: a join at 2.35 s fires in the step from 2.3 to 2.4.
    if (plan.joinAtSeconds > 0 && plan.joinAtSeconds >= from && plan.joinAtSeconds < to)
      lab_.join(plan.uid, media);
    if (plan.leaveAtSeconds && *plan.leaveAtSeconds >= from && *plan.leaveAtSeconds < to)
      member.manager->hangup();
  }
}

void CallRun::runSecond(int second) {
  // Each second runs with the links as the scenario has them at its start, so second 1 uses time
  // 0.
  applyLinks(second - 1);
  for (int step = 0; step < kStepsPerSecond; ++step) {
    const double at = second - 1 + double(step) / kStepsPerSecond;
    applyMembership(at, at + 1.0 / kStepsPerSecond);
    lab_.run(1.0 / kStepsPerSecond);
    if (video_) video_->addStripFrame();
  }
  // Sampling comes after all ten steps, so the recorder sees the whole second.
  recorder_->sample(second);
  if (video_) video_->endOfSecond(second);
  if (whiteboard_) whiteboard_->step(second);
}

void CallRun::finish() {
  for (const auto& member : lab_.members())
    if (member->manager->currentCallState() != TLKCallStateIdle) member->manager->hangup();
  // Long enough for the end signals, the reports' assembly and their upload.
  lab_.run(3);
}

std::vector<HeardBy> CallRun::measureHeard() const {
  std::vector<HeardBy> all;
  for (const auto& listener : lab_.members()) {
    HeardBy by;
    by.listener = listener->uid();
    const auto heard = listener->heard();
    std::vector<std::vector<int16_t>> spoken;
    for (const auto& speaker : lab_.members())
      if (speaker != listener) spoken.push_back(speaker->spokenAlignedTo(*listener, heard.size()));
    const std::vector<std::span<const int16_t>> references(spoken.begin(), spoken.end());
    const auto measured = lab::measureHeard(heard, references, 48000, kMaxDelayMs);
    by.wav = out_ / ("heard-by-" + std::to_string(listener->uid()) + ".wav");
    if (auto file = WavFileWriter::create(by.wav, 48000)) file->write(heard);
    size_t k = 0;
    for (const auto& speaker : lab_.members()) {
      if (speaker == listener) continue;
      const auto& from = measured.speakers[k++];
      by.speakers.push_back({speaker->uid(), from.windowsSpoken > 0, from.delayMs, from.correlation});
    }
    // An SNR is only given when at least one speaker said something.
    if (std::any_of(by.speakers.begin(), by.speakers.end(), [](const HeardFrom& f) { return f.spoke; }))
      by.snrDb = measured.snrDb;
    all.push_back(std::move(by));
  }
  return all;
}

std::vector<std::pair<int64_t, Dict>> CallRun::qualityReports() {
  std::vector<std::pair<int64_t, Dict>> reports;
  const auto uploads = lab_.world().server().qualityCollector().callQualityUploads();
  for (const auto& member : lab_.members()) {
    const std::string uid = std::to_string(member->uid());
    std::optional<Dict> latest;
    // Uploads that are not arrays are skipped. Of the reports for this uid that have a "core"
    // entry, the last one found wins.
    for (const Dict& upload : uploads) {
      if (!upload.is_array()) continue;
      for (const Dict& report : upload) {
        const Dict* condition = dict::getObject(report, "condition");
        if (condition && dict::getString(*condition, "uid") == uid && dict::find(report, "core"))
          latest = report;
      }
    }
    if (latest) reports.emplace_back(member->uid(), *latest);
  }
  return reports;
}

}  // namespace tlk::demo
