#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/Audio/WavFile.h"

namespace tlk {

// What the virtual loudspeaker played: kept in memory up to a capacity (later samples are counted,
// not kept) and, when a file is attached, written to it as well.
class SpeakerSink {
 public:
  explicit SpeakerSink(size_t capacityFrames) : capacity_(capacityFrames) {}

  void play(std::span<const int16_t> block);
  void attachFile(std::unique_ptr<WavFileWriter> file) { file_ = std::move(file); }
  void clear();

  const std::vector<int16_t>& samples() const { return samples_; }
  int64_t droppedFrames() const { return dropped_; }

 private:
  size_t capacity_;
  std::vector<int16_t> samples_;
  int64_t dropped_ = 0;
  std::unique_ptr<WavFileWriter> file_;
};

}  // namespace tlk
