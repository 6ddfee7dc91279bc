/*
 * Keeps one untouched decoder per sample rate and channel count in a map that lives for the whole
 * process, guarded by one mutex. `create` makes that decoder the first time a format is asked for,
 * then hands out a fresh malloc'd byte copy of it. Such copies must be released with `destroy`,
 * which uses `free`, and not with `opus_decoder_destroy`.
 */
#include "Audio/OpusDecoders.h"

#include <opus.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace tlk::opus_decoders {

namespace {

struct State {
  OpusDecoder* decoder = nullptr;
  size_t size = 0;
};

struct Initial {
  std::mutex mutex;
  // Never destroyed: the initial states live as long as the process.
  std::map<std::pair<int32_t, int32_t>, State> states;
};

Initial& initial() {
  static Initial* const shared = new Initial;
  return *shared;
}

}  // namespace

OpusDecoder* create(int32_t sampleRate, int32_t channels, int& error) {
  error = OPUS_OK;
  auto& init = initial();
  std::lock_guard lock(init.mutex);
  // `operator[]` inserts an empty entry for a new format. If Opus refuses the format, the entry
  // stays empty, so the next call tries to make the decoder again.
  State& state = init.states[{sampleRate, channels}];
  if (!state.decoder) {
    OpusDecoder* made = opus_decoder_create(sampleRate, channels, &error);
    if (!made || error != OPUS_OK) {
      if (made) opus_decoder_destroy(made);
      return nullptr;
    }
    // Opus works the size out anew on every call.
    state = {made, size_t(opus_decoder_get_size(channels))};
  }
  auto* decoder = static_cast<OpusDecoder*>(std::malloc(state.size));
  if (!decoder) {
    error = OPUS_ALLOC_FAIL;
    return nullptr;
  }
  // The copy is taken under the lock, from the stored decoder, which is never decoded with.
  std::memcpy(decoder, state.decoder, state.size);
  return decoder;
}

void destroy(OpusDecoder* decoder) {
  std::free(decoder);
}

}  // namespace tlk::opus_decoders
