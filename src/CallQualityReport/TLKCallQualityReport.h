#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CallQualityReport/TLKQualityRecording.h"
#include "Runtime/DictFwd.h"

namespace tlk {

class Queue;
class TLKLostRateCollection;
class TLKQDataRecord;
class TLKQXLARTT;
class TLKQualitySections;
class TLKSdwan;

// The recorders of one call's report. A recorder that is not there records nothing.
struct TLKCallQualityRecorders {
  std::shared_ptr<TLKQDataRecording> qDataRecord;
  std::shared_ptr<TLKLostRateRecording> audioLostRateCollection;
  std::shared_ptr<TLKLostRateRecording> videoLostRateCollection;
  std::shared_ptr<TLKRTTRecording> qRTTRecord;
  std::shared_ptr<TLKQualitySectionRecording> sections;
};

// One call's quality report: made when the call leaves "Idle", used only on the quality queue. A
// report made by `make` owns the real recorders and folds them into its sections in `prepareData`;
// one built from other recorders (tests) keeps its sections as they were recorded.
class TLKCallQualityReport {
 public:
  explicit TLKCallQualityReport(TLKCallQualityRecorders recorders = {});
  ~TLKCallQualityReport();
  TLKCallQualityReport(const TLKCallQualityReport&) = delete;
  TLKCallQualityReport& operator=(const TLKCallQualityReport&) = delete;

  // A report with the data record, both stall collections, the round-trip record and its sections,
  // the condition filled from the service's device, account and network facts.
  static std::shared_ptr<TLKCallQualityReport> make(TLKSdwan& service, std::shared_ptr<Queue> qualityQueue);

  TLKQDataRecording* qDataRecord() const { return recorders_.qDataRecord.get(); }
  TLKLostRateRecording* audioLostRateCollection() const { return recorders_.audioLostRateCollection.get(); }
  TLKLostRateRecording* videoLostRateCollection() const { return recorders_.videoLostRateCollection.get(); }
  TLKLostRateRecording* lostRateCollection(TLKQMedia media) const {
    return media == TLKQMedia::Audio ? audioLostRateCollection() : videoLostRateCollection();
  }
  TLKRTTRecording* qRTTRecord() const { return recorders_.qRTTRecord.get(); }
  TLKQualitySectionRecording* sections() const { return recorders_.sections.get(); }
  // The section models: recorded through `sections()` unless the report was given other recorders.
  TLKQualitySections& sectionModels() const { return *real_.sections; }
  // The real stall collections and round-trip record; null for a report not made by `make`.
  TLKLostRateCollection* audioCollection() const { return real_.audio.get(); }
  TLKLostRateCollection* videoCollection() const { return real_.video.get(); }
  TLKQXLARTT* rttCollection() const { return real_.rtt.get(); }

  // When the report was finished (ms) and whether at the call's "start" or "end".
  int64_t report_time() const { return report_time_; }
  void setReport_time(int64_t timeMs) { report_time_ = timeMs; }
  const std::string& report_position() const { return report_position_; }
  void setReport_position(std::string position) { report_position_ = std::move(position); }

  // Stops the recorders and folds their figures into the sections; once, at the end of the call.
  void prepareData();
  // {"condition", "core", "important", "detail", "report_time", "report_position"}
  Dict toDictionary() const;
  // {"condition", "report_time", "report_position"}
  Dict toSimpleDictionary() const;

 private:
  struct Real {
    std::shared_ptr<TLKQDataRecord> data;
    std::shared_ptr<TLKLostRateCollection> audio, video;
    std::shared_ptr<TLKQXLARTT> rtt;
    std::shared_ptr<TLKQualitySections> sections;
  };
  TLKCallQualityReport(TLKCallQualityRecorders recorders, Real real);
  void foldStalls(int64_t own);
  void foldDataRecord(int64_t own);

  TLKCallQualityRecorders recorders_;
  Real real_;
  int64_t report_time_ = 0;
  std::string report_position_;
};

}  // namespace tlk
