#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tlk {

class TLKLogger;

// Fixed-capacity byte ring of 16-bit mono PCM between producers and consumers of different block
// sizes. Empty when the indices are equal, so at most capacity - 1 bytes are stored. The array is
// allocated once; no operation allocates afterwards. Not locked: one thread, or the owner's lock.
class TLKRingBuffer {
 public:
  static constexpr int32_t kDefaultBufferSize = 524288;
  // Largest fast-play analysis window (20 ms at 48000 Hz): its smoothed copy lives on the stack.
  static constexpr int32_t kMaxPitchWindowSamples = 960;

  explicit TLKRingBuffer(TLKLogger& logger, int32_t bufferSize = kDefaultBufferSize);
  TLKRingBuffer(const TLKRingBuffer&) = delete;
  TLKRingBuffer& operator=(const TLKRingBuffer&) = delete;

  // Also sets `bytes20ms` = rate / 25.
  void setSampleRate(int32_t sampleRate);

  // Overwriting write: drops the oldest data when the new data does not fit. Of data at or above the
  // capacity only the newest capacity - 1 bytes are kept.
  void putFrame(const void* bytes, int32_t size);
  // Refusing write: writes nothing (false) unless `size` is smaller than the free space.
  bool putData(const void* bytes, int32_t size);

  bool hasFrameOfSize(int32_t size) const { return availableDataSize() >= size; }
  // Copies `size` bytes without checking the stored amount (callers test `hasFrameOfSize` first);
  // false only for a size the ring can never hold.
  bool getFrame(void* dest, int32_t size);
  // Copies and consumes only when at least `size` bytes are stored.
  bool getData(void* dest, int32_t size);

  int32_t availableDataSize() const;
  void resetBuffer() { pStart_ = pStop_; }

  // Cuts the newest `findPitch` bytes; returns the bytes removed.
  int32_t tryFastPlay(int32_t fastLevel);
  // Bytes to cut so that the newest audio continues smoothly: a pitch period, a fixed small cut for
  // quiet audio, or 0. `fastLevel` 0..6 loosens the similarity thresholds.
  int32_t findPitch(int32_t fastLevel) const;

  int32_t sampleRate() const { return sampleRate_; }
  int32_t bufferSize() const { return bufferSize_; }
  int32_t bytes20ms() const { return bytes20ms_; }
  int32_t frameSize() const { return frameSize_; }
  int32_t pStart() const { return pStart_; }
  int32_t pStop() const { return pStop_; }
  const uint8_t* buffer() const { return buffer_.get(); }

 private:
  void copyIn(const uint8_t* src, int32_t size);
  void copyOut(uint8_t* dest, int32_t size);

  TLKLogger& logger_;
  const int32_t bufferSize_;
  struct FreeBytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };
  // Zeroed by calloc, which skips the clearing when the memory comes fresh from the system, as a
  // 512 KB ring's often does; clearing it up front cost every member who joins.
  std::unique_ptr<uint8_t[], FreeBytes> buffer_;
  int32_t pStart_ = 0;
  int32_t pStop_ = 0;
  int32_t frameSize_ = 0;
  int32_t sampleRate_ = 0;
  int32_t bytes20ms_ = 0;
};

}  // namespace tlk
