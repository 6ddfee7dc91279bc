/*
 * Colour value with straight components, plus constructors for packed ARGB and named greys.
 */
#pragma once

#include <cstdint>

namespace tlk::ui {

// Straight (not premultiplied) colour, components 0..1.
struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;

  // 0xAARRGGBB.
  static Color fromARGB(uint32_t argb) {
    // Each byte is divided by 255; for example 0x80FF0000 gives red 1 and alpha 128/255 ≈ 0.502.
    return {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
            ((argb >> 24) & 0xFF) / 255.0};
  }
  static Color white() { return {1, 1, 1, 1}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color gray() { return {0.5, 0.5, 0.5, 1}; }
  static Color lightGray() { return {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}; }
  static Color darkGray() { return {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}; }
  static Color clear() { return {0, 0, 0, 0}; }

  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace tlk::ui
