/*
 * Guards a shared 32768-byte ring with a mutex: the playback thread puts into it and the capture
 * thread takes from it. A take the ring cannot fill is logged and zeroed, so the caller gets
 * silence rather than leftover bytes.
 */
#include "Audio/TLKAudioFilterReference.h"

#include <cstring>

#include "Audio/TLKAudioFilter.h"
#include "Transport/TLKLog.h"

namespace tlk {

TLKAudioFilterReference::TLKAudioFilterReference(TLKLogger& logger)
    : logger_(logger), ring_(logger, kFilterReferenceRingBytes) {}

void TLKAudioFilterReference::put(const int16_t* samples, int32_t size) {
  std::lock_guard lock(mutex_);
  ring_.putData(samples, size);
}

void TLKAudioFilterReference::take(int16_t* dest, int32_t size, const char* emptyText) {
  bool taken;
  {
    std::lock_guard lock(mutex_);
    taken = ring_.getData(dest, size);
  }
  if (!taken) {
    TLK_LOG(logger_, TLKLogLevelInfo, "%s", emptyText);
    std::memset(dest, 0, size_t(size));
  }
}

void TLKAudioFilterReference::reset() {
  std::lock_guard lock(mutex_);
  ring_.resetBuffer();
}

}  // namespace tlk
