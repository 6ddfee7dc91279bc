#pragma once

#include <memory>
#include <string_view>

#include "Platform/UI/TextStyle.h"

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

namespace tlk::ui {

// Text shaped and broken into lines with Pango. Measuring and drawing share one layout so that the
// measured box is the drawn one.
class TextLayout {
 public:
  // Null for empty text or text that is not valid UTF-8.
  static std::unique_ptr<TextLayout> make(std::string_view utf8, const TextStyle& style, double maxWidth);
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  Size size() const;
  // Draws with the top-left corner of the layout at `origin` in the current user space of `cr`.
  void draw(cairo_t* cr, Point origin) const;

 private:
  TextLayout(PangoLayout* layout, Color color) : layout_(layout), color_(color) {}

  PangoLayout* layout_;
  Color color_;
};

}  // namespace tlk::ui
