/*
 * Splits a block into whole filter chunks. With 960-byte chunks, 1920 gives 2, 1000 logs and gives
 * 0, and 500 gives 0.
 */
#include "Audio/TLKAudioFilter.h"

#include "Transport/TLKLog.h"

namespace tlk {

int32_t filterChunkCount(int32_t size, int32_t chunkBytes, TLKLogger& logger, int32_t level,
                         const char* text) {
  if (size < chunkBytes) return 0;
  if (size % chunkBytes != 0) {
    TLK_LOG(logger, level, text, size);
    return 0;
  }
  return size / chunkBytes;
}

}  // namespace tlk
