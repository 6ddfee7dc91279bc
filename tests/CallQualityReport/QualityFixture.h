/*
 * Provides a quality manager whose reports are assembled from six named recorder fakes that all
 * write to one shared journal, so tests can assert the order of calls across recorders. The
 * factory lambda counts the reports it makes in reportsMade. The constructor points every fake at
 * the manager's queue, so any recording that runs elsewhere fails the test. Members are
 * initialised in declaration order, so the journal must come before the fakes and the fakes before
 * the manager.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CallQualityReport/QualityRecorderFake.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "CallQualityReport/TempDir.h"
#include "Transport/TransportFixture.h"

namespace tlk::test {

// A quality manager whose reports record into fakes that share one journal.
class QualityFixture : public TransportFixture {
 protected:
  QualityFixture() {
    // The manager is already built when the body runs, so its queue exists here.
    for (auto* fake : {data.get(), audio.get(), video.get(), rtt.get(), sections.get(), realTime.get()}) {
      fake->qualityQueue = &quality.queue();
    }
  }

  std::shared_ptr<QualityRecorderFake> makeFake(const char* name) {
    return std::make_shared<QualityRecorderFake>(name, journal);
  }

  // Declared first because makeFake reads it while the fake members below are initialised.
  std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<QualityRecorderFake> data = makeFake("data");
  std::shared_ptr<QualityRecorderFake> audio = makeFake("audio");
  std::shared_ptr<QualityRecorderFake> video = makeFake("video");
  std::shared_ptr<QualityRecorderFake> rtt = makeFake("rtt");
  std::shared_ptr<QualityRecorderFake> sections = makeFake("sections");
  std::shared_ptr<QualityRecorderFake> realTime = makeFake("realTime");
  test::TempDir documents;
  int reportsMade = 0;
  // The factory runs once per report. The first five fakes fill the report's data, audio, video,
  // rtt and sections roles, and realTime is handed back beside the report as its real-time
  // recorder.
  TLKCallQualityMgr quality{sdwan,
                            [this] {
                              ++reportsMade;
                              auto report = std::make_shared<TLKCallQualityReport>(
                                  TLKCallQualityRecorders{data, audio, video, rtt, sections});
                              return TLKCallQualityData{std::move(report), realTime};
                            },
                            documents.path()};
};

}  // namespace tlk::test
