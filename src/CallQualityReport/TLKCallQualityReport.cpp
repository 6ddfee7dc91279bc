/*
 * Builds one call's full quality report from its recorders and turns it into the dictionaries that
 * get uploaded. make() creates the data record, audio and video lost-rate collections, RTT
 * recorder and sections on the quality queue, fills the condition section from the service and
 * gives sections a callback for the local uid. At the call's end prepareData() stops the recorders
 * and folds their results into the core, important and detail sections, separating the local uid's
 * values from other members'. toDictionary() then serialises all four sections with the time and
 * position, while toSimpleDictionary() carries only the condition for the start-of-call snapshot.
 */
#include "CallQualityReport/TLKCallQualityReport.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "CallQualityReport/Models/TLKLostRateCollection.h"
#include "CallQualityReport/Models/TLKQDataRecord.h"
#include "CallQualityReport/Models/TLKQXLARTT.h"
#include "CallQualityReport/TLKCallQualityDefine.h"
#include "CallQualityReport/TLKQualitySections.h"
#include "Runtime/Dict.h"
#include "Runtime/Uuid.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

namespace {

// Each result is pushed with whichever alternative it holds.
Dict xlaArray(const std::vector<TLKXLAResult>& results) {
  Dict array = Dict::array();
  for (const auto& result : results) {
    std::visit([&](auto value) { array.push_back(value); }, result);
  }
  return array;
}

// Turns NaN or infinity, such as a rate from 0/0, into 0 so the dictionaries carry only finite
// numbers.
double finiteOrZero(double value) {
  return std::isfinite(value) ? value : 0;
}

// A uid without counters counts as 0.
int64_t ownTotal(const TLKQDataRecord::Counters& counters, int64_t own) {
  auto it = counters.find(own);
  return it == counters.end() ? 0 : it->second.total;
}

// The pointer stays valid only while the map is unchanged.
const TLKQualityData* ownStatistic(const TLKQDataRecord::Statistics& statistics, int64_t own) {
  auto it = statistics.find(own);
  return it == statistics.end() ? nullptr : &it->second;
}

void fillCondition(TLKCondition& condition, TLKSdwan& service) {
  const TLKDeviceInfo& device = service.deviceInfo();
  condition.sdk_version = service.sdkVersion();
  condition.platform = device.systemName;
  condition.appid = service.appID();
  condition.audio_coding = "opus";
  condition.network = service.networkState().reachabilityStatusString();
  // An empty device name falls back to the system name.
  condition.phone_name = device.deviceName.empty() ? device.systemName : device.deviceName;
  condition.phone_version = device.systemVersion;
  // Country code and uid are set only with an active account, and the country code only when
  // non-empty.
  if (auto account = service.loginManager().activeAccount()) {
    if (!account->countryCode.empty()) condition.countrycode = account->countryCode;
    condition.uid = std::to_string(account->vuid);
  }
  // A fresh random identifier per report, lower-cased.
  std::string uuid = uuidString(service.runtime().random());
  std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::tolower(c); });
  condition.uuid = std::move(uuid);
}

}  // namespace

// Builds with an empty Real, so prepareData returns early and only the sections are serialised.
TLKCallQualityReport::TLKCallQualityReport(TLKCallQualityRecorders recorders)
    : TLKCallQualityReport(std::move(recorders), Real{}) {}

TLKCallQualityReport::TLKCallQualityReport(TLKCallQualityRecorders recorders, Real real)
    : recorders_(std::move(recorders)), real_(std::move(real)) {
  // Both constructors guarantee a sections object: a default one when none is given, shared with
  // the getters when they have none.
  if (!real_.sections) real_.sections = std::make_shared<TLKQualitySections>(TLKQualitySections::Context{});
  if (!recorders_.sections) recorders_.sections = real_.sections;
}

TLKCallQualityReport::~TLKCallQualityReport() = default;

std::shared_ptr<TLKCallQualityReport> TLKCallQualityReport::make(TLKSdwan& service,
                                                                 std::shared_ptr<Queue> qualityQueue) {
  Runtime& runtime = service.runtime();
  Real real;
  real.data = TLKQDataRecord::make(runtime, qualityQueue);
  real.audio =
      std::make_shared<TLKLostRateCollection>(TLKLostRateCollectionConfig::audio(), runtime, qualityQueue);
  real.video =
      std::make_shared<TLKLostRateCollection>(TLKLostRateCollectionConfig::video(), runtime, qualityQueue);
  real.rtt = std::make_shared<TLKQXLARTT>(runtime, qualityQueue);
  TLKQualitySections::Context context;
  context.qualityQueue = qualityQueue;
  // The RTT recorder and both lost-rate collections are handed to sections as its minute
  // recorders.
  context.minuteRecorders = {real.rtt, real.audio, real.video};
  // Read on each call, not at creation; 0 while no account is active.
  context.localUid = [&service] {
    auto account = service.loginManager().activeAccount();
    return account ? account->vuid : int64_t{0};
  };
  real.sections = std::make_shared<TLKQualitySections>(std::move(context));
  fillCondition(real.sections->condition(), service);
  real.sections->important().p2pInfo.setSetRate(service.p2pEnabledRatio());
  TLKCallQualityRecorders recorders{real.data, real.audio, real.video, real.rtt, real.sections};
  return std::shared_ptr<TLKCallQualityReport>(
      new TLKCallQualityReport(std::move(recorders), std::move(real)));
}

// Runs for audio and video alike: with name "audio" the keys are "audio_caton_rate_float",
// "audio_caton_duration" and "XLA_audio_caton". Each uid's rate lands in its detail entry and in
// the cross-member rate; durations and intervals go into the cross-member stats.
void TLKCallQualityReport::foldStalls(int64_t /*own*/) {
  TLKQualitySections& sections = *real_.sections;
  TLKCore& core = sections.core();
  TLKImportant& important = sections.important();
  TLKQualityDetail& detail = sections.detail();
  struct Medium {
    TLKLostRateCollection* collection;
    TLKQualityData& rate;
    TLKCrossMemberStats& duration;
    TLKCrossMemberStats& interval;
    const char* name;  // "audio" or "video"
  };
  const Medium media[] = {
      {real_.audio.get(), core.audio_caton_rate, important.audio_caton_duration,
       important.audio_caton_interval, "audio"},
      {real_.video.get(), core.video_caton_rate, important.video_caton_duration,
       important.video_caton_interval, "video"},
  };
  for (const Medium& m : media) {
    const std::string name = m.name;
    m.collection->totalRate([&](int64_t uid, double rate) {
      // Sanitised once, so the detail entry and the cross-member rate get the same value.
      rate = finiteOrZero(rate);
      detail.infoForUid(uid).set(name + "_caton_rate_float", rate);
      m.rate.addDoubleData(rate);
    });
    for (const auto& [uid, statistic] : m.collection->duration()) {
      m.duration.add(*statistic, false, true);
      detail.infoForUid(uid).set(name + "_caton_duration", statistic->toDictionary());
    }
    for (const auto& [uid, statistic] : m.collection->interval()) m.interval.add(*statistic, false, true);
    m.collection->XLA_result([&](int64_t uid, const std::vector<TLKXLAResult>& results) {
      detail.infoForUid(uid).set("XLA_" + name + "_caton", xlaArray(results));
    });
  }
}

// Values of the local uid fill the output fields of the important section; other members' values
// go to their detail entries or cross-member stats.
void TLKCallQualityReport::foldDataRecord(int64_t own) {
  TLKQualitySections& sections = *real_.sections;
  TLKImportant& important = sections.important();
  TLKQualityDetail& detail = sections.detail();
  const TLKQDataRecord& data = *real_.data;

  if (auto* thumb = data.videoThumbEncodeTime()) important.video_encode_cost_thumb = thumb->toDictionary();
  if (auto* main = data.videoMainEncodeTime()) important.video_encode_cost_main = main->toDictionary();
  for (const auto& [uid, statistic] : data.videoDecodeTimes())
    important.video_decode_cost_time.add(statistic, true);

  // The local uid's audio becomes the output bit rate; each other uid gets an "audio_in" entry.
  for (const auto& [uid, statistic] : data.resultAudioDatas()) {
    if (uid == own) {
      important.audio_output_bit_rate = statistic.toDictionary();
    } else {
      detail.infoForUid(uid).set("audio_in", Dict{{"bit_rate", statistic.toDictionary()}});
    }
  }
  if (auto* s = ownStatistic(data.resultVideoThumbDatas(), own)) {
    important.video_output_thumb.bit_rate = s->toDictionary();
  }
  if (auto* s = ownStatistic(data.resultVideoThumbFrames(), own)) {
    important.video_output_thumb.frame_rate = s->toDictionary();
  }
  // The ternary picks the target: the local main output or the member's video-in entry.
  for (const auto& [uid, statistic] : data.resultVideoMainDatas()) {
    (uid == own ? important.video_output_main : detail.infoForUid(uid).videoIn()).bit_rate =
        statistic.toDictionary();
  }
  for (const auto& [uid, statistic] : data.resultVideoMainFrames()) {
    (uid == own ? important.video_output_main : detail.infoForUid(uid).videoIn()).frame_rate =
        statistic.toDictionary();
  }

  // Total bytes the local uid sent across audio, main and thumb video.
  const int64_t sent = ownTotal(data.totalAudioDatas(), own) + ownTotal(data.totalVideoMainDatas(), own) +
                       ownTotal(data.totalVideoThumbDatas(), own);
  const double out = sections.core().traffic.out().total();
  // Out traffic as a percentage of bytes sent: out 1200 with sent 1000 gives 120; no bytes sent
  // gives 0.
  important.send_redundant_rate = sent > 0 ? finiteOrZero(100.0 * out / static_cast<double>(sent)) : 0;

  // Jitter, jitter-buffer loss and skipped frames count only other members.
  for (const auto& [uid, statistic] : data.jitterStates()) {
    if (uid != own) important.jitter_state.add(statistic, true);
  }
  for (const auto& [uid, statistic] : data.jitterlosts()) {
    if (uid != own) important.jitter_buffer_loss_rate.add(statistic, true);
  }
  for (const auto& [uid, statistic] : data.lostFrameRates()) {
    if (uid != own) important.video_skip_frame_rate.add(statistic, false);
  }
}

// A report built without make() lacks the real recorders and is left unfolded.
void TLKCallQualityReport::prepareData() {
  if (!real_.data || !real_.audio || !real_.video || !real_.rtt) return;
  TLKQualitySections& sections = *real_.sections;
  const int64_t own = sections.localUid();
  TLKQualityDetail& detail = sections.detail();

  // The data record and both collections stop before folding so their results are final; the RTT
  // recorder stops after.
  real_.data->stop();
  real_.audio->stop();
  real_.video->stop();
  foldStalls(own);
  foldDataRecord(own);
  // CPU usage is scaled by the call's duration from the condition section.
  sections.important().cpu_usage.setCallDurationMs(sections.condition().duration());

  real_.rtt->stop();
  for (const auto& [uid, model] : real_.rtt->dic())
    detail.infoForUid(uid).set("XLA_RTT", xlaArray(model->array()));
  for (const auto& [uid, startMs] : sections.startTimes()) detail.infoForUid(uid).set("start_time", startMs);

  auto setList = [&](int64_t uid, const char* key, const std::vector<int64_t>& values) {
    detail.infoForUid(uid).set(key, values);
  };
  // Per-uid stall interval and duration lists go into each member's detail entry.
  real_.audio->intervals([&](int64_t uid, const auto& v) { setList(uid, "audioCatonInterval", v); });
  real_.audio->durations([&](int64_t uid, const auto& v) { setList(uid, "audioCatonDuration", v); });
  real_.video->intervals([&](int64_t uid, const auto& v) { setList(uid, "videoCatonInterval", v); });
  real_.video->durations([&](int64_t uid, const auto& v) { setList(uid, "videoCatonDuration", v); });
}

// Folded values appear only after prepareData; the time and position are whatever was last set.
Dict TLKCallQualityReport::toDictionary() const {
  TLKQualitySections& sections = *real_.sections;
  Dict d = Dict::object();
  d["condition"] = sections.condition().toDictionary();
  d["core"] = sections.core().toDictionary();
  d["important"] = sections.important().toDictionary();
  d["detail"] = sections.detail().toArray();
  d["report_time"] = report_time_;
  d["report_position"] = report_position_;
  return d;
}

// Only the condition with time and position, for the start-of-call snapshot.
Dict TLKCallQualityReport::toSimpleDictionary() const {
  Dict d = Dict::object();
  d["condition"] = real_.sections->condition().toDictionary();
  d["report_time"] = report_time_;
  d["report_position"] = report_position_;
  return d;
}

}  // namespace tlk
