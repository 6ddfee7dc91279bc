#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CallQualityReport/TLKQualityRecording.h"

namespace tlk {

// The recorders of one call's report. A recorder that is not there records nothing.
struct TLKCallQualityRecorders {
  std::shared_ptr<TLKQDataRecording> qDataRecord;
  std::shared_ptr<TLKLostRateRecording> audioLostRateCollection;
  std::shared_ptr<TLKLostRateRecording> videoLostRateCollection;
  std::shared_ptr<TLKRTTRecording> qRTTRecord;
  std::shared_ptr<TLKQualitySectionRecording> sections;
};

// One call's quality report: made when the call leaves "Idle", used only on the quality queue.
class TLKCallQualityReport {
 public:
  explicit TLKCallQualityReport(TLKCallQualityRecorders recorders = {}) : recorders_(std::move(recorders)) {}

  TLKQDataRecording* qDataRecord() const { return recorders_.qDataRecord.get(); }
  TLKLostRateRecording* audioLostRateCollection() const { return recorders_.audioLostRateCollection.get(); }
  TLKLostRateRecording* videoLostRateCollection() const { return recorders_.videoLostRateCollection.get(); }
  TLKLostRateRecording* lostRateCollection(TLKQMedia media) const {
    return media == TLKQMedia::Audio ? audioLostRateCollection() : videoLostRateCollection();
  }
  TLKRTTRecording* qRTTRecord() const { return recorders_.qRTTRecord.get(); }
  TLKQualitySectionRecording* sections() const { return recorders_.sections.get(); }

  // When the report was finished (ms) and whether at the call's "start" or "end".
  int64_t report_time() const { return report_time_; }
  void setReport_time(int64_t timeMs) { report_time_ = timeMs; }
  const std::string& report_position() const { return report_position_; }
  void setReport_position(std::string position) { report_position_ = std::move(position); }

 private:
  TLKCallQualityRecorders recorders_;
  int64_t report_time_ = 0;
  std::string report_position_;
};

}  // namespace tlk
