#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "Platform/Audio/ExtAudioFile.h"

namespace tlk {

class TLKLogger;

// Writes the blocks given to it into a sound file. Writes come from the capture thread while the
// file is created and closed from control threads, so every call takes the writer's lock.
class TLKAudioWriter {
 public:
  explicit TLKAudioWriter(TLKLogger& logger) : logger_(logger) {}
  // Closes a file left open, so that its header is complete.
  ~TLKAudioWriter();
  TLKAudioWriter(const TLKAudioWriter&) = delete;
  TLKAudioWriter& operator=(const TLKAudioWriter&) = delete;

  // Replaces an existing file; `format` describes the data given to writeAudioData.
  bool createFile(const std::string& path, uint32_t type, const AudioStreamBasicDescription& format);
  void writeAudioData(const void* bytes, uint32_t length);
  void closeFile();

  bool isOpen() const;
  AudioStreamBasicDescription format() const;

 private:
  void closeLocked();

  TLKLogger& logger_;
  mutable std::mutex mutex_;
  bool open_ = false;
  ExtAudioFileRef fileID_ = nullptr;
  AudioStreamBasicDescription format_{};
};

}  // namespace tlk
