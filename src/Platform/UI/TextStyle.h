#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/UI/Color.h"
#include "Platform/UI/Geometry.h"

namespace tlk::ui {

enum class LineBreakMode { WordWrap, Clip };
enum class TextAlignment { Left, Center, Right };

struct Font {
  std::optional<std::string> name;  // family; none for the system font
  double pointSize = 12;

  static Font system(double pointSize) { return {std::nullopt, pointSize}; }
};

struct TextStyle {
  Font font;
  Color color = Color::black();
  LineBreakMode lineBreakMode = LineBreakMode::WordWrap;
  TextAlignment alignment = TextAlignment::Left;
};

// Bounding size of UTF-8 text laid out no wider than `maxWidth` (a width of 1e6 or more is
// unbounded), its height unbounded. Zero for empty or invalid UTF-8.
Size measureText(std::string_view utf8, const TextStyle& style, double maxWidth);

}  // namespace tlk::ui
