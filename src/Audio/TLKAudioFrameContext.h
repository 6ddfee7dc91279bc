#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tlk {

class TLKLogger;

// Bits of `attribute`.
enum : uint8_t {
  TLKAudioFrameHasExtContext = 0x80,
  TLKAudioFrameDurationMask = 0x30,
  TLKAudioFrameMs20 = 0x00,
  TLKAudioFrameMs10 = 0x10,
  TLKAudioFrameMs40 = 0x20,
  TLKAudioFrameMs5 = 0x30,
};

// The header beside every encoded audio packet: `attribute` (flags and frame duration) and, when
// bit 7 is set, `attributeExt` (volume index in bits 3-0), big-endian. A 3-byte value object.
class TLKAudioFrameContext {
 public:
  static constexpr size_t kDataSize = 3;

  TLKAudioFrameContext() = default;

  // Nothing (and a warning) for empty data, or for data with the extension bit whose length is not 3.
  // Without the extension bit only byte 0 counts.
  static std::optional<TLKAudioFrameContext> initWithData(std::span<const uint8_t> data, TLKLogger& logger);
  // Always 3 bytes, whatever the extension bit.
  std::array<uint8_t, kDataSize> toData() const;

  // A duration code replaces the previous duration; any other flag is OR-ed in.
  void setFlag(uint8_t flag);

  bool isFrameMs5() const { return duration() == TLKAudioFrameMs5; }
  bool isFrameMs10() const { return duration() == TLKAudioFrameMs10; }
  bool isFrameMs20() const { return duration() == TLKAudioFrameMs20; }
  bool isFrameMs40() const { return duration() == TLKAudioFrameMs40; }
  bool hasExtContext() const { return attribute_ & TLKAudioFrameHasExtContext; }

  // 0..15, or -1 without the extension.
  int32_t volume() const;
  // Refuses (with a warning) anything outside 0..15.
  bool setVolume(int32_t volume, TLKLogger& logger);

  uint8_t attribute() const { return attribute_; }
  void setAttribute(uint8_t attribute) { attribute_ = attribute; }
  uint16_t attributeExt() const { return attributeExt_; }
  void setAttributeExt(uint16_t attributeExt) { attributeExt_ = attributeExt; }

  bool operator==(const TLKAudioFrameContext&) const = default;

 private:
  uint8_t duration() const { return attribute_ & TLKAudioFrameDurationMask; }

  uint8_t attribute_ = TLKAudioFrameHasExtContext;
  uint16_t attributeExt_ = 0;
};

}  // namespace tlk
