/*
 * Stores PCM bytes between the read index `pStart_` and the write index `pStop_`. `copyIn` and
 * `copyOut` split each transfer at the array's end and advance their index modulo the capacity.
 * Writes either drop the oldest bytes (`putFrame`) or refuse (`putData`), and fast play moves the
 * write index back.
 */
#include "Audio/TLKRingBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Transport/TLKLog.h"

namespace tlk {

// A capacity of at least 1 keeps the modulo arithmetic from dividing by zero.
TLKRingBuffer::TLKRingBuffer(TLKLogger& logger, int32_t bufferSize)
    : logger_(logger),
      bufferSize_(std::max(bufferSize, 1)),
      buffer_(static_cast<uint8_t*>(std::calloc(size_t(bufferSize_), 1))) {
  if (!buffer_) throw std::bad_alloc();
}

void TLKRingBuffer::setSampleRate(int32_t sampleRate) {
  sampleRate_ = sampleRate;
  // 20 ms of 16-bit mono: 16000 Hz gives 320 samples, or 640 bytes.
  bytes20ms_ = sampleRate / 25;
}

int32_t TLKRingBuffer::availableDataSize() const {
  // Example: capacity 10, start 7 and stop 2 hold 2 - 7 + 10 = 5 bytes.
  return pStop_ >= pStart_ ? pStop_ - pStart_ : pStop_ - pStart_ + bufferSize_;
}

void TLKRingBuffer::copyIn(const uint8_t* src, int32_t size) {
  if (size == 0) return;  // an empty write may come without an array
  const int32_t first = std::min(size, bufferSize_ - pStop_);
  std::memcpy(buffer_.get() + pStop_, src, size_t(first));
  std::memcpy(buffer_.get(), src + first, size_t(size - first));
  pStop_ = (pStop_ + size) % bufferSize_;
}

void TLKRingBuffer::copyOut(uint8_t* dest, int32_t size) {
  if (size == 0) return;
  const int32_t first = std::min(size, bufferSize_ - pStart_);
  std::memcpy(dest, buffer_.get() + pStart_, size_t(first));
  std::memcpy(dest + first, buffer_.get(), size_t(size - first));
  pStart_ = (pStart_ + size) % bufferSize_;
}

void TLKRingBuffer::putFrame(const void* bytes, int32_t size) {
  if (size < 0) return;
  // Remembered for `findPitch`, which sizes its analysis window from it.
  frameSize_ = size;
  const auto* src = static_cast<const uint8_t*>(bytes);
  if (size >= bufferSize_) {
    TLK_LOG(logger_, TLKLogLevelWarning, "putFrame:RingBuffer已满...");
    // Only the newest capacity - 1 bytes can be held; dropping everything older keeps them in order.
    pStart_ = pStop_;
    copyIn(src + (size - (bufferSize_ - 1)), bufferSize_ - 1);
    return;
  }
  if (bufferSize_ - availableDataSize() <= size) {
    TLK_LOG(logger_, TLKLogLevelWarning, "putFrame:RingBuffer已满...");
    // Example: capacity 10, start 0, stop 8 and size 3 give free space 2 <= 3, so start moves to
    // 3. The write fills 8, 9 and 0 and stop becomes 1, leaving 8 bytes stored.
    pStart_ = (pStart_ + size) % bufferSize_;
  }
  copyIn(src, size);
}

bool TLKRingBuffer::putData(const void* bytes, int32_t size) {
  if (size < 0) return false;
  // A size equal to the free space is refused too, because the indices would meet and the ring
  // would read as empty.
  if (size >= bufferSize_ - availableDataSize()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "putData: RingBuffer已满...");
    return false;
  }
  copyIn(static_cast<const uint8_t*>(bytes), size);
  return true;
}

bool TLKRingBuffer::getFrame(void* dest, int32_t size) {
  if (size < 0 || size >= bufferSize_) return false;
  copyOut(static_cast<uint8_t*>(dest), size);
  return true;
}

bool TLKRingBuffer::getData(void* dest, int32_t size) {
  if (size < 0 || availableDataSize() < size) return false;
  copyOut(static_cast<uint8_t*>(dest), size);
  return true;
}

int32_t TLKRingBuffer::tryFastPlay(int32_t fastLevel) {
  const int32_t cut = findPitch(fastLevel);
  // A cut deeper than what is stored would cross the read index and turn the ring into garbage.
  if (cut <= 0 || cut > availableDataSize()) return 0;
  pStop_ = (pStop_ - cut + bufferSize_) % bufferSize_;
  return cut;
}

}  // namespace tlk
