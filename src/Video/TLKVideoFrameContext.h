#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tlk {

class TLKLogger;

// Bits of `attribute`.
enum : uint16_t {
  TLKVideoFrameIFrame = 0x0001,
  TLKVideoFrameFrontCamera = 0x0002,
  TLKVideoFrameMirrored = 0x0004,
  TLKVideoFrameDeviceOrientationMask = 0x0018,
  TLKVideoFrameCameraOrientationMask = 0x0060,
  TLKVideoFrameNotRenderToScreen = 0x0080,
};

// The record that travels with one video frame from capture to view; on the wire a 6-byte header,
// big-endian: attribute, audioSeqId, timestamp.
class TLKVideoFrameContext {
 public:
  static constexpr size_t kHeaderSize = 6;

  TLKVideoFrameContext() = default;

  // Null (and a warning) unless `data` is exactly 6 bytes.
  static std::shared_ptr<TLKVideoFrameContext> initWithData(std::span<const uint8_t> data, TLKLogger& logger);
  std::vector<uint8_t> toData() const;

  // Orientation values (0, 8, 16, 24 device; 32, 64, 96 camera) replace their field and clear the
  // reserved bits; anything else is OR-ed in.
  void setFlag(uint16_t value);

  int isIFrame() const { return attribute_ & TLKVideoFrameIFrame; }
  int isFrontCamera() const { return (attribute_ & TLKVideoFrameFrontCamera) >> 1; }
  int isMirrored() const { return (attribute_ & TLKVideoFrameMirrored) >> 2; }
  // In place, not shifted: 0, 8, 16 or 24.
  int deviceOrientation() const { return attribute_ & TLKVideoFrameDeviceOrientationMask; }
  // In place, not shifted: 0, 32, 64 or 96.
  int cameraOrientation() const { return attribute_ & TLKVideoFrameCameraOrientationMask; }
  int flagNotRenderToScreen() const { return (attribute_ & TLKVideoFrameNotRenderToScreen) >> 7; }

  uint16_t attribute() const { return attribute_; }
  void setAttribute(uint16_t attribute) { attribute_ = attribute; }
  int16_t audioSeqId() const { return audioSeqId_; }
  void setAudioSeqId(int16_t audioSeqId) { audioSeqId_ = audioSeqId; }
  int16_t timestamp() const { return timestamp_; }
  void setTimestamp(int16_t timestamp) { timestamp_ = timestamp; }
  bool forLocalPreview() const { return forLocalPreview_; }
  void setForLocalPreview(bool forLocalPreview) { forLocalPreview_ = forLocalPreview; }

 private:
  uint16_t attribute_ = 0;
  int16_t audioSeqId_ = 0;
  int16_t timestamp_ = 0;
  bool forLocalPreview_ = false;
};

}  // namespace tlk
