#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tlk {

struct MonoAudio {
  std::vector<int16_t> samples;
  int32_t sampleRate = 0;
};

// Any sound file libsndfile reads (WAV among them), channels averaged to mono, as 16-bit samples.
// Nothing when the file cannot be read.
std::optional<MonoAudio> readMonoAudioFile(const std::string& path);

// Writes 16-bit mono WAV; the header is completed when the writer is dropped.
class WavFileWriter {
 public:
  // Nothing when the file cannot be created.
  static std::unique_ptr<WavFileWriter> create(const std::string& path, int32_t sampleRate);
  ~WavFileWriter();
  WavFileWriter(const WavFileWriter&) = delete;
  WavFileWriter& operator=(const WavFileWriter&) = delete;

  void write(std::span<const int16_t> samples);

 private:
  explicit WavFileWriter(void* file) : file_(file) {}
  void* file_;  // SNDFILE, kept out of this header
};

}  // namespace tlk
