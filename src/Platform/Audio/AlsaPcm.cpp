/*
 * Opens one direction of an ALSA PCM and moves blocks of 16-bit mono frames through it. open()
 * creates the handle, and configure() then asks for interleaved S16_LE, one channel, the exact
 * rate, and a period and buffer near the requested sizes. Any refusal closes the handle and comes
 * back as a status plus a text naming the PCM and direction. write() and read() loop until the
 * whole block has moved, retrying on EAGAIN or EINTR and handing any other negative errno to the
 * caller, which may pass xruns to recover(). prime() starts capture or fills playback with silence
 * before the first cycle.
 */
#include "Platform/Audio/AlsaPcm.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace tlk {

namespace {

// A failed setting: the stream is closed and the reason kept.
struct Refusal {
  OSStatus status;
  std::string reason;
};

// Each setting narrows one parameter space, and only snd_pcm_hw_params installs it. The first
// refusal returns, so nothing is installed; nullopt means every step was accepted.
std::optional<Refusal> configure(snd_pcm_t* pcm, int32_t sampleRate, int32_t periodFrames,
                                 int32_t periodsPerBuffer) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err < 0) return Refusal{kAudioErrNoDevice, "no configuration: " + alsaErrorText(err)};
  if ((err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
    return Refusal{kAudioErrBadFormat, "interleaved access refused: " + alsaErrorText(err)};
  if ((err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0)
    return Refusal{kAudioErrBadFormat, "16-bit samples refused: " + alsaErrorText(err)};
  if ((err = snd_pcm_hw_params_set_channels(pcm, hw, 1)) < 0)
    return Refusal{kAudioErrBadFormat, "one channel refused: " + alsaErrorText(err)};
  if ((err = snd_pcm_hw_params_set_rate(pcm, hw, unsigned(sampleRate), 0)) < 0)
    return Refusal{kAudioErrBadFormat, std::to_string(sampleRate) + " Hz refused: " + alsaErrorText(err)};
  // The "near" call may move the period, and it writes the accepted size back into `period`.
  snd_pcm_uframes_t period = snd_pcm_uframes_t(periodFrames);
  if ((err = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0)
    return Refusal{kAudioErrBadFormat, "period refused: " + alsaErrorText(err)};
  // The buffer is built from the accepted period, not the requested one. For example, 480 frames
  // (10 ms at 48 kHz) times 4 periods asks for 1920 frames, which the card may round in turn.
  snd_pcm_uframes_t buffer = period * snd_pcm_uframes_t(periodsPerBuffer);
  if ((err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0)
    return Refusal{kAudioErrBadFormat, "buffer refused: " + alsaErrorText(err)};
  if ((err = snd_pcm_hw_params(pcm, hw)) < 0)
    return Refusal{kAudioErrBadFormat, "format refused: " + alsaErrorText(err)};
  return std::nullopt;
}

}  // namespace

std::unique_ptr<AlsaPcm> AlsaPcm::open(const std::string& name, Direction direction, int32_t sampleRate,
                                       int32_t periodFrames, int32_t periodsPerBuffer, OSStatus* status,
                                       std::string* error) {
  const char* side = direction == Direction::Playback ? "playback" : "capture";
  snd_pcm_t* pcm = nullptr;
  const int err =
      snd_pcm_open(&pcm, name.c_str(),
                   direction == Direction::Playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE, 0);
  if (err < 0) {
    *status = err == -EBUSY ? kAudioErrDeviceBusy : kAudioErrNoDevice;
    *error = "ALSA device \"" + name + "\" cannot be opened for " + side + ": " + alsaErrorText(err);
    return nullptr;
  }
  if (auto refusal = configure(pcm, sampleRate, periodFrames, periodsPerBuffer)) {
    // The handle is closed here because no AlsaPcm owns it yet, so its destructor cannot.
    snd_pcm_close(pcm);
    *status = refusal->status;
    *error = "ALSA device \"" + name + "\" (" + side + "): " + refusal->reason;
    return nullptr;
  }
  return std::unique_ptr<AlsaPcm>(new AlsaPcm(pcm, direction));
}

AlsaPcm::~AlsaPcm() {
  // Drop discards queued frames instead of draining them, so destruction does not wait for
  // buffered playback to finish.
  snd_pcm_drop(pcm_);
  snd_pcm_close(pcm_);
}

int AlsaPcm::write(std::span<const int16_t> block) {
  size_t done = 0;
  while (done < block.size()) {
    // The counts are in frames, and with one channel a frame is one int16_t, so `done` indexes the
    // block directly. A short write only advances `done`.
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, block.data() + done, block.size() - done);
    if (n == -EAGAIN || n == -EINTR) continue;
    if (n < 0) return int(n);
    done += size_t(n);
  }
  return 0;
}

int AlsaPcm::read(std::span<int16_t> block) {
  size_t done = 0;
  while (done < block.size()) {
    const snd_pcm_sframes_t n = snd_pcm_readi(pcm_, block.data() + done, block.size() - done);
    if (n == -EAGAIN || n == -EINTR) continue;
    if (n < 0) return int(n);
    // A capture stream that ends (a file that ran out) gives nothing more: silence from here.
    if (n == 0) break;
    done += size_t(n);
  }
  return 0;
}

int AlsaPcm::recover(int error) {
  // The last argument asks ALSA to recover without printing its own message; any nonzero result is
  // an error the stream cannot get past.
  return snd_pcm_recover(pcm_, error, 1);
}

int AlsaPcm::prime(int32_t frames) {
  if (direction_ == Direction::Capture) return snd_pcm_start(pcm_);
  // `frames` zeroed samples go out through the same blocking write, so playback has that much
  // queued before the first rendered block.
  const std::vector<int16_t> silence(size_t(frames), 0);
  return write(silence);
}

bool isRecoverableAlsaError(int error) {
  return error == -EPIPE || error == -ESTRPIPE;
}

std::string alsaErrorText(int error) {
  return snd_strerror(error);
}

}  // namespace tlk
