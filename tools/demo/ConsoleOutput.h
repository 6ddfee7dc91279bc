#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "CallRun.h"

namespace tlk::demo {

// The figures of one second, one line per member and one per remote member it hears, in the form
// the report's plots hold them.
void printSecond(int second, const CallSeries& series);
void printHeard(const std::vector<HeardBy>& heard);
void printVideo(CallRun& run);

// Virtual seconds done and how fast, on standard error: redrawn in place on a terminal, every ten
// seconds otherwise.
class ProgressLine {
 public:
  explicit ProgressLine(int seconds);
  void update(int second);
  void done();
  double realSeconds() const;

 private:
  int seconds_;
  bool terminal_;
  std::chrono::steady_clock::time_point start_;
};

// One paragraph: what ran, how fast, how it sounded, where the report is.
std::string summaryText(const Scenario& scenario, const std::vector<HeardBy>& heard, double realSeconds);

}  // namespace tlk::demo
