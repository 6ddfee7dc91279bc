/*
 * Numeric codes for element kinds and statuses, plus a constant-time stroke-type test that reads
 * one bit of a 64-bit mask indexed by the type value.
 */
#pragma once

#include <cstdint>

namespace tlk {

enum TLKWhiteboardElementType : int32_t {
  TLKWhiteboardElementTypeDoodle = 1,
  TLKWhiteboardElementTypeLaserPointer = 2,
  TLKWhiteboardElementTypeLine = 10,
  TLKWhiteboardElementTypeRectangle = 20,
  TLKWhiteboardElementTypeCircle = 30,
  TLKWhiteboardElementTypeEllipse = 32,
  TLKWhiteboardElementTypeImage = 100,
  TLKWhiteboardElementTypeText = 110,
  TLKWhiteboardElementTypeCombination = 200,
};

enum TLKWhiteboardElementStatus : int32_t {
  TLKWhiteboardElementStatusNormal = 1,
  TLKWhiteboardElementStatusCreating = 2,
  TLKWhiteboardElementStatusEditing = 3,
  TLKWhiteboardElementStatusDeleted = 4,
  TLKWhiteboardElementStatusEdited = 6,
  TLKWhiteboardElementStatusUndone = 7,
  TLKWhiteboardElementStatusInvalidCopy = 99,
};

// The stroke types {1, 10-12, 20-23, 30-33} as a bit mask over the type value.
inline constexpr uint64_t kTLKStrokeTypeMask = 0x3C0F01C02ull;

constexpr bool TLKIsStrokeType(int32_t type) {
  // The bounds check keeps the shift below 64; negative types and types of 64 or more, such as
  // image 100 or combination 200, are never strokes.
  return type >= 0 && type < 64 && ((kTLKStrokeTypeMask >> type) & 1);
}

}  // namespace tlk
