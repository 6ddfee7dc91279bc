#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Platform/Audio/AudioTypes.h"

typedef struct _snd_pcm snd_pcm_t;

namespace tlk {

// One direction of an ALSA PCM, opened blocking for 16-bit little-endian mono at one rate with a
// fixed period. Transfers move whole blocks and return 0 or a negative errno.
class AlsaPcm {
 public:
  enum class Direction { Playback, Capture };

  // Null, with the status and the reason in `error`, when the PCM does not exist or refuses the
  // format (kAudioErrNoDevice, kAudioErrBadFormat).
  static std::unique_ptr<AlsaPcm> open(const std::string& name, Direction direction, int32_t sampleRate,
                                       int32_t periodFrames, int32_t periodsPerBuffer, OSStatus* status,
                                       std::string* error);
  ~AlsaPcm();
  AlsaPcm(const AlsaPcm&) = delete;
  AlsaPcm& operator=(const AlsaPcm&) = delete;

  int write(std::span<const int16_t> block);
  int read(std::span<int16_t> block);
  // After an xrun (-EPIPE) or a suspend (-ESTRPIPE): prepares the stream again; 0 when it can go on.
  int recover(int error);
  // Starts a capture stream, or fills a playback stream's buffer ahead with `frames` of silence.
  int prime(int32_t frames);
  Direction direction() const { return direction_; }

 private:
  AlsaPcm(snd_pcm_t* pcm, Direction direction) : pcm_(pcm), direction_(direction) {}
  snd_pcm_t* pcm_;
  Direction direction_;
};

// Whether a transfer error is an xrun or a suspend that the stream recovers from.
bool isRecoverableAlsaError(int error);
// The text of a negative errno as ALSA describes it.
std::string alsaErrorText(int error);

}  // namespace tlk
