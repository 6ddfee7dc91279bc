#pragma once

#include <cstdint>
#include <mutex>

#include "Audio/TLKRingBuffer.h"

namespace tlk {

class TLKLogger;

// The far-end audio a capture filter needs, handed over from the playback thread to the capture
// thread. Its own lock is held only while touching the ring.
class TLKAudioFilterReference {
 public:
  explicit TLKAudioFilterReference(TLKLogger& logger);

  // Playback side: refuses the block when the ring is full (the ring logs it).
  void put(const int16_t* samples, int32_t size);
  // Capture side: one chunk of far-end audio, or silence after logging `emptyText` at level 2.
  void take(int16_t* dest, int32_t size, const char* emptyText);
  void reset();

 private:
  TLKLogger& logger_;
  std::mutex mutex_;
  TLKRingBuffer ring_;
};

}  // namespace tlk
