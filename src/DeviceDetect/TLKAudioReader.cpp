/*
 * Opens a sound file through ExtAudioFile and sets the caller's format as the client format, so
 * reads arrive converted. Each read pulls at most one 64 KiB buffer of frames and copies it out.
 * openFile closes any earlier file, reads the file's own format, then sets the client format.
 * disposeLocked is the shared teardown used by failed opens, closeFile and the destructor, all
 * under the one mutex.
 */
#include "DeviceDetect/TLKAudioReader.h"

#include <algorithm>
#include <cstring>

#include "Transport/TLKLog.h"

namespace tlk {

TLKAudioReader::~TLKAudioReader() {
  std::lock_guard lock(mutex_);
  disposeLocked();
}

bool TLKAudioReader::openFile(const std::string& path, const AudioStreamBasicDescription& format) {
  std::lock_guard lock(mutex_);
  if (path.empty()) {
    TLK_LOG(logger_, TLKLogLevelError, "Audio reader: file path is empty");
    return false;
  }
  // The previous file is closed first, so a failed open leaves the reader closed rather than on
  // the old file.
  disposeLocked();
  inputFormat_ = format;
  OSStatus status = ExtAudioFileOpenWithPath(path, &fileID_);
  if (status != noErr) {
    TLK_LOG(logger_, TLKLogLevelError, "Audio reader: open file error: %d %@", status, path);
    fileID_ = nullptr;
    return false;
  }
  uint32_t size = sizeof fileFormat_;
  status = ExtAudioFileGetProperty(fileID_, ExtAudioFileProperty::FileDataFormat, &size, &fileFormat_);
  if (status != noErr) {
    TLK_LOG(logger_, TLKLogLevelError, "Audio reader: audio file get property error: %d", status);
    disposeLocked();
    return false;
  }
  status = ExtAudioFileSetProperty(fileID_, ExtAudioFileProperty::ClientDataFormat, sizeof inputFormat_,
                                   &inputFormat_);
  if (status != noErr) {
    TLK_LOG(logger_, TLKLogLevelError, "Audio reader: audio file set property error: %d", status);
    disposeLocked();
    return false;
  }
  fileOpen_ = true;
  fileReading_ = true;
  // A fresh buffer is allocated on each successful open, and the buffer list is pointed at it.
  data_.reset(new uint8_t[kBufferBytes]);
  bufferList_.buffers[0] = {inputFormat_.channelsPerFrame, kBufferBytes, data_.get()};
  return true;
}

bool TLKAudioReader::readData(void* destination, uint32_t length) {
  // The destination is zeroed before the lock and before any check, so every false return and
  // every short read yields silence.
  std::memset(destination, 0, length);
  std::lock_guard lock(mutex_);
  if (!fileOpen_ || !fileReading_ || inputFormat_.bytesPerFrame == 0) return false;
  // A request larger than the buffer is filled as far as the buffer goes; the rest stays silent.
  uint32_t frames = std::min(length, kBufferBytes) / inputFormat_.bytesPerFrame;
  // The list is reset to the full buffer before each read, so every call starts from the same
  // capacity.
  bufferList_.buffers[0] = {inputFormat_.channelsPerFrame, kBufferBytes, data_.get()};
  const OSStatus status = ExtAudioFileRead(fileID_, &frames, &bufferList_);
  if (status != noErr) {
    TLK_LOG(logger_, TLKLogLevelError, "Audio reader: audio file read error: %d", status);
    return false;
  }
  // frames now holds the count actually delivered. Zero means end of file: this call still returns
  // true with silence, and later calls return false.
  const uint32_t bytes = frames * inputFormat_.bytesPerFrame;
  std::memcpy(destination, data_.get(), bytes);
  if (bytes == 0) {
    TLK_LOG(logger_, TLKLogLevelWarning, "Audio reader: audio file read end");
    fileReading_ = false;
  }
  return true;
}

void TLKAudioReader::closeFile() {
  std::lock_guard lock(mutex_);
  TLK_LOG(logger_, TLKLogLevelInfo, "Audio reader: close file");
  disposeLocked();
}

void TLKAudioReader::disposeLocked() {
  fileOpen_ = false;
  fileReading_ = false;
  if (fileID_) ExtAudioFileDispose(fileID_);
  fileID_ = nullptr;
}

bool TLKAudioReader::fileOpen() const {
  std::lock_guard lock(mutex_);
  return fileOpen_;
}

bool TLKAudioReader::fileReading() const {
  std::lock_guard lock(mutex_);
  return fileReading_;
}

AudioStreamBasicDescription TLKAudioReader::fileFormat() const {
  std::lock_guard lock(mutex_);
  return fileFormat_;
}

AudioStreamBasicDescription TLKAudioReader::inputFormat() const {
  std::lock_guard lock(mutex_);
  return inputFormat_;
}

}  // namespace tlk
