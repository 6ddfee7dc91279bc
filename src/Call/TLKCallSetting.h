#pragma once

#include <cstdint>

namespace tlk {

// The application's call settings. Each is kept by the engine or the transport session it concerns;
// every getter also has a "get" form.
class TLKCallSetting {
 public:
  virtual ~TLKCallSetting() = default;

  virtual void setCameraPosition(int64_t position) = 0;
  virtual int64_t cameraPosition() const = 0;
  int64_t getCameraPosition() const { return cameraPosition(); }

  virtual void setVideoMaxBitrate(uint32_t kbps) = 0;
  virtual uint32_t videoMaxBitrate() const = 0;
  uint32_t getVideoMaxBitrate() const { return videoMaxBitrate(); }

  // Kept by the call's transport session: 0, and setting it has no effect, outside a call.
  virtual void setBandwidthUpperLimit(uint32_t kbps) = 0;
  virtual uint32_t bandwidthUpperLimit() const = 0;
  uint32_t getBandwidthUpperLimit() const { return bandwidthUpperLimit(); }

  virtual void setVideoFramerate(int32_t framesPerSecond) = 0;
  virtual int32_t videoFramerate() const = 0;
  int32_t getVideoFramerate() const { return videoFramerate(); }

  // Changed by resetCallPreset.
  virtual int64_t callPreset() const = 0;
  int64_t getCallPreset() const { return callPreset(); }

  virtual void setAudioQuality(int32_t quality) = 0;
  virtual int32_t audioQuality() const = 0;
  int32_t getAudioQuality() const { return audioQuality(); }

  virtual void setAudioSampleRate(int32_t rate) = 0;
  virtual int32_t audioSampleRate() const = 0;
  int32_t getAudioSampleRate() const { return audioSampleRate(); }

  virtual void setSpeaker(bool on) = 0;
  virtual bool isSpeakerOn() const = 0;

  virtual void setMute(bool muted) = 0;
  virtual bool isMuted() const = 0;

  virtual void setCameraOn(bool on) = 0;
  virtual bool isCameraOn() const = 0;

  virtual void setDenoiseLevel(int32_t level) = 0;
  virtual int32_t denoiseLevel() const = 0;
  int32_t getDenoiseLevel() const { return denoiseLevel(); }

  virtual void setMaxAudioMixingNumber(int32_t number) = 0;
  virtual int32_t maxAudioMixingNumber() const = 0;
  int32_t getMaxAudioMixingNumber() const { return maxAudioMixingNumber(); }

  virtual void setVideoCodecH264Preferred(bool preferred) = 0;
  virtual bool isH264Preferred() const = 0;

  // Share of calls allowed peer to peer, 0..100 (larger values apply as 100).
  virtual void setP2pEnabledRatio(int32_t ratio) = 0;
  virtual int32_t p2pEnabledRatio() const = 0;

  virtual bool isCallkitActive() const = 0;

  virtual void setGreenCurtain(bool on) = 0;
  virtual bool isGreenCurtainOn() const = 0;

  virtual void setAlterAECEnabled(bool enabled) = 0;
  virtual bool alterAECEnabled() const = 0;
};

}  // namespace tlk
