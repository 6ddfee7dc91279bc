/*
 * Reads any file libsndfile can open as mono 16-bit samples by averaging its channels. Writes mono
 * 16-bit PCM WAV through a writer that owns the open SNDFILE handle and closes it on destruction.
 */
#include "Platform/Audio/WavFile.h"

#include <sndfile.h>

namespace tlk {

namespace {
// More than any microphone file needs; keeps the chunk allocation small.
constexpr int kMaxChannels = 64;
}  // namespace

std::optional<MonoAudio> readMonoAudioFile(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return std::nullopt;
  // Channel counts above kMaxChannels and non-positive rates are refused, which bounds the chunk
  // buffer at 4096 × 64 samples.
  if (info.channels <= 0 || info.channels > kMaxChannels || info.samplerate <= 0) {
    sf_close(file);
    return std::nullopt;
  }
  // Read to the end in chunks: the header's frame count is not trusted for the allocation.
  MonoAudio audio{{}, info.samplerate};
  constexpr sf_count_t kChunkFrames = 4096;
  std::vector<int16_t> chunk(size_t(kChunkFrames) * size_t(info.channels));
  sf_count_t frames;
  // sf_readf_short counts frames, not samples. A return of 0 ends the loop at end of file or on a
  // read error, keeping what was already read.
  while ((frames = sf_readf_short(file, chunk.data(), kChunkFrames)) > 0) {
    for (sf_count_t i = 0; i < frames; ++i) {
      int32_t sum = 0;
      // The sum is 32-bit, so even 64 channels of full-scale samples cannot overflow it.
      for (int c = 0; c < info.channels; ++c) sum += chunk[size_t(i * info.channels + c)];
      // Integer division truncates toward zero: a stereo frame of 100 and −301 becomes −100.
      audio.samples.push_back(int16_t(sum / info.channels));
    }
  }
  sf_close(file);
  return audio;
}

std::unique_ptr<WavFileWriter> WavFileWriter::create(const std::string& path, int32_t sampleRate) {
  // Rates of zero or less are refused before any file is created.
  if (sampleRate <= 0) return nullptr;
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return nullptr;
  // Uses new because the constructor is private; ownership of the handle passes to the writer.
  return std::unique_ptr<WavFileWriter>(new WavFileWriter(file));
}

WavFileWriter::~WavFileWriter() {
  sf_close(static_cast<SNDFILE*>(file_));
}

void WavFileWriter::write(std::span<const int16_t> samples) {
  // With one channel, the frame count equals the sample count.
  sf_writef_short(static_cast<SNDFILE*>(file_), samples.data(), sf_count_t(samples.size()));
}

}  // namespace tlk
