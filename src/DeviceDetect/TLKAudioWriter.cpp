/*
 * Creates a sound file of the given type, erasing any file already at the path. It then writes
 * caller-supplied blocks into it in the given client format, all under one mutex. createFile
 * closes any file still open first, and writeAudioData does nothing until a create has succeeded.
 * closeLocked is shared by closeFile and the destructor and disposes the handle.
 */
#include "DeviceDetect/TLKAudioWriter.h"

#include "Transport/TLKLog.h"

namespace tlk {

TLKAudioWriter::~TLKAudioWriter() {
  std::lock_guard lock(mutex_);
  if (fileID_) closeLocked();
}

bool TLKAudioWriter::createFile(const std::string& path, uint32_t type,
                                const AudioStreamBasicDescription& format) {
  std::lock_guard lock(mutex_);
  if (path.empty()) {
    TLK_LOG(logger_, TLKLogLevelError, "Audio writer: file path is empty");
    return false;
  }
  if (fileID_) closeLocked();
  format_ = format;
  OSStatus status = ExtAudioFileCreateWithPath(path, type, format_, kAudioFileFlagsEraseFile, &fileID_);
  if (status != noErr) {
    TLK_LOG(logger_, TLKLogLevelError, "Audio writer: create audio file error: %d %@", status, path);
    fileID_ = nullptr;
    return false;
  }
  status = ExtAudioFileSetProperty(fileID_, ExtAudioFileProperty::ClientDataFormat, sizeof format_, &format_);
  if (status != noErr) {
    TLK_LOG(logger_, TLKLogLevelError, "Audio writer: audio file set property error: %d", status);
    // open_ is never set on this path, so writes stay refused.
    ExtAudioFileDispose(fileID_);
    fileID_ = nullptr;
    return false;
  }
  open_ = true;
  return true;
}

void TLKAudioWriter::writeAudioData(const void* bytes, uint32_t length) {
  std::lock_guard lock(mutex_);
  if (!open_ || format_.bytesPerFrame == 0) return;
  AudioBufferList list;
  list.buffers[0] = {format_.channelsPerFrame, length, const_cast<void*>(bytes)};
  // For example, 3200 bytes at 2 bytes per frame write 1600 frames; a trailing partial frame is
  // not written. A failed write is only logged, and the file stays open.
  const OSStatus status = ExtAudioFileWrite(fileID_, length / format_.bytesPerFrame, &list);
  if (status != noErr) TLK_LOG(logger_, TLKLogLevelError, "Audio write: audio file write error: %d", status);
}

void TLKAudioWriter::closeFile() {
  std::lock_guard lock(mutex_);
  closeLocked();
}

void TLKAudioWriter::closeLocked() {
  TLK_LOG(logger_, TLKLogLevelInfo, "Audio write: close file");
  open_ = false;
  if (fileID_) ExtAudioFileDispose(fileID_);
  fileID_ = nullptr;
}

bool TLKAudioWriter::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

AudioStreamBasicDescription TLKAudioWriter::format() const {
  std::lock_guard lock(mutex_);
  return format_;
}

}  // namespace tlk
