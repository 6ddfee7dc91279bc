/*
 * Builds a Pango layout from UTF-8 text and a TextStyle, then measures and draws that same layout
 * with cairo. make validates the text and sets font, alignment and an optional wrap width.
 * measureText is make followed by size. Every layout comes from a context with metric hinting and
 * hint style turned off.
 */
#include "Platform/UI/TextLayout.h"

#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <limits>
#include <string>

namespace tlk::ui {

namespace {

// Widths at or above this are treated as no wrapping at all.
constexpr double kUnboundedWidth = 1e6;
constexpr const char* kSystemFontFamily = "Sans";

// Metrics not snapped to the device grid, so the size measured off-screen is the size drawn anywhere.
PangoContext* newContext() {
  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  return context;
}

PangoAlignment pangoAlignment(TextAlignment a) {
  switch (a) {
    case TextAlignment::Center:
      return PANGO_ALIGN_CENTER;
    case TextAlignment::Right:
      return PANGO_ALIGN_RIGHT;
    case TextAlignment::Left:
      break;
  }
  return PANGO_ALIGN_LEFT;
}

}  // namespace

std::unique_ptr<TextLayout> TextLayout::make(std::string_view utf8, const TextStyle& style, double maxWidth) {
  // Refused: empty text, text longer than Pango's int length, invalid UTF-8, and a point size that
  // is zero, negative or NaN.
  if (utf8.empty() || utf8.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr) || !(style.font.pointSize > 0))
    return nullptr;
  PangoContext* context = newContext();
  PangoLayout* layout = pango_layout_new(context);
  // The layout keeps its own reference to the context, so the local one can be dropped now.
  g_object_unref(context);

  PangoFontDescription* font = pango_font_description_new();
  const std::string family = style.font.name.value_or(kSystemFontFamily);
  pango_font_description_set_family(font, family.c_str());
  // The size is absolute, in Pango units of 1024 per unit, and capped at 10000.
  pango_font_description_set_absolute_size(font, std::min(style.font.pointSize, 10000.0) * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);

  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
  pango_layout_set_alignment(layout, pangoAlignment(style.alignment));
  // Wrapping applies only to WordWrap with a positive width below kUnboundedWidth. Clip mode, or
  // any other width, leaves the lines broken only at newlines in the text.
  if (style.lineBreakMode == LineBreakMode::WordWrap && maxWidth > 0 && maxWidth < kUnboundedWidth) {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    // A width of 200 becomes 204800 Pango units. WORD_CHAR falls back to breaking inside a word
    // that is too long for the line.
    pango_layout_set_width(layout, static_cast<int>(maxWidth * PANGO_SCALE));
  }
  return std::unique_ptr<TextLayout>(new TextLayout(layout, style.color));
}

TextLayout::~TextLayout() {
  g_object_unref(layout_);
}

Size TextLayout::size() const {
  PangoRectangle logical;
  pango_layout_get_extents(layout_, nullptr, &logical);
  // Extents are measured from the layout origin to the far edges, so a logical box that starts
  // away from the origin, such as centred text, still fits.
  return {static_cast<double>(logical.x + logical.width) / PANGO_SCALE,
          static_cast<double>(logical.y + logical.height) / PANGO_SCALE};
}

void TextLayout::draw(cairo_t* cr, Point origin) const {
  cairo_save(cr);
  // The colour is set inside save and restore so the caller's cairo source is unchanged.
  cairo_set_source_rgba(cr, color_.red, color_.green, color_.blue, color_.alpha);
  cairo_move_to(cr, origin.x, origin.y);
  pango_cairo_show_layout(cr, layout_);
  cairo_restore(cr);
}

Size measureText(std::string_view utf8, const TextStyle& style, double maxWidth) {
  auto layout = TextLayout::make(utf8, style, maxWidth);
  // Input that make refuses measures as zero size.
  return layout ? layout->size() : Size{};
}

}  // namespace tlk::ui
