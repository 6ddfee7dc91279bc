/*
 * Writes each input over one scratch file and reads it as mono audio; a read that yields a
 * non-positive sample rate aborts.
 */
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Platform/Audio/WavFile.h"

// A microphone file as the virtual device reads it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/tlk-fuzz-wav-" + std::to_string(::getpid()) + ".wav";
  {
    // The block closes the stream, flushing it, before the read.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  const auto audio = tlk::readMonoAudioFile(path);
  if (audio && audio->sampleRate <= 0) std::abort();
  return 0;
}
