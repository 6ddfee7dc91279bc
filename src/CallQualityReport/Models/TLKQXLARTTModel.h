#pragma once

#include <cstdint>

#include "CallQualityReport/Models/TLKXLAModel.h"

namespace tlk {

// One member's active media time and round-trip samples of the current clock minute. Times are
// wall-clock milliseconds.
class TLKQXLARTTModel final : public TLKXLAModel {
 public:
  // Audio and video share one active span: a start of either opens it, a stop of either closes it.
  void startMedia(bool start, int64_t t);
  // -1 is an unknown round trip.
  void saveRTT(int32_t rttMs);
  // Percentage of the minute's active seconds with a round trip below 400 ms; -2 once the member
  // left, 0 after 51 or more unknown samples, -1 without active time.
  void calculateWithTime(int64_t nowMs) override;

 private:
  int64_t enableTime_ = 0;
  int32_t enableTotal_ = 0;
  int32_t highRttTotal_ = 0;
  int32_t invalidCount_ = 0;
};

}  // namespace tlk
