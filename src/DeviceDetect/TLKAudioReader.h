#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Audio/ExtAudioFile.h"

namespace tlk {

class TLKLogger;

// Reads a sound file in the format asked for, block by block, and gives silence once the file has
// ended. Reads come from the playback thread while the file is opened and closed from control
// threads, so every call takes the reader's lock.
class TLKAudioReader {
 public:
  static constexpr uint32_t kBufferBytes = 65536;

  explicit TLKAudioReader(TLKLogger& logger) : logger_(logger) {}
  ~TLKAudioReader();
  TLKAudioReader(const TLKAudioReader&) = delete;
  TLKAudioReader& operator=(const TLKAudioReader&) = delete;

  bool openFile(const std::string& path, const AudioStreamBasicDescription& format);
  // Fills `length` bytes of `destination`: the file's next frames, zeros after them. False (and
  // silence) when nothing could be read.
  bool readData(void* destination, uint32_t length);
  void closeFile();

  bool fileOpen() const;
  bool fileReading() const;
  AudioStreamBasicDescription fileFormat() const;
  AudioStreamBasicDescription inputFormat() const;

 private:
  void disposeLocked();

  TLKLogger& logger_;
  mutable std::mutex mutex_;
  bool fileOpen_ = false;
  bool fileReading_ = false;
  ExtAudioFileRef fileID_ = nullptr;
  AudioStreamBasicDescription fileFormat_{};
  AudioStreamBasicDescription inputFormat_{};
  std::unique_ptr<uint8_t[]> data_;
  AudioBufferList bufferList_;
};

}  // namespace tlk
