// Charts on an SVG canvas: axes with round ticks, lines (broken where seconds are missing) or grouped
// bars, and a legend on the right.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Platform/UI/BezierPath.h"
#include "Platform/UI/TextStyle.h"
#include "Plot.h"
#include "SvgCanvas.h"

namespace tlk::demo {

namespace {

// The plotting area is what the margins leave: 640 - 58 - 160 = 422 wide and 250 - 24 - 40 = 186
// high. The wide right margin holds the legend.
constexpr double kWidth = 640, kHeight = 250;
constexpr double kLeft = 58, kRight = 160, kTop = 24, kBottom = 40;

ui::Color paletteColour(int index) {
  static const uint32_t kPalette[] = {0xFF1F77B4, 0xFFD62728, 0xFF2CA02C, 0xFFFF7F0E,
                                      0xFF9467BD, 0xFF8C564B, 0xFFE377C2, 0xFF17BECF};
  // The index is taken modulo the palette size, so series indices past its end reuse colours from
  // the start.
  return ui::Color::fromARGB(kPalette[size_t(index) % std::size(kPalette)]);
}

// A step of 1, 2 or 5 times a power of ten giving about `ticks` intervals.
double roundStep(double range, int ticks) {
  const double raw = range / ticks;
  // Example: range 37 with 4 ticks gives raw 9.25 and power 1. The multipliers 1, 2 and 5 fall
  // short, so the step is 10. Range 0.3 gives raw 0.075, power 0.01 and step 0.1.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) return m * power;
  return 10 * power;
}

std::string label(double value) {
  char text[32];
  // Values within 1e-9 of zero print as "0", so a grid line stepped onto zero through floating
  // error does not show a tiny exponent.
  std::snprintf(text, sizeof text, "%g", std::abs(value) < 1e-9 ? 0.0 : value);
  return text;
}

// Maps data values to canvas coordinates. y is flipped because canvas y grows downward, so yMin
// lands on the area's bottom edge.
struct Axes {
  double xMin, xMax, yMin, yMax;
  ui::Rect area;
  double x(double v) const { return area.x() + (v - xMin) / (xMax - xMin) * area.width(); }
  double y(double v) const { return area.y() + area.height() - (v - yMin) / (yMax - yMin) * area.height(); }
};

// The x bounds start at the first point. The y bounds start at 0 and 1 and are only widened, so
// the y axis always spans at least 0 to 1. With no points at all, the initial 0 to 1 box stays.
Axes axesFor(const Plot& plot) {
  double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
  bool first = true;
  for (const auto& s : plot.series) {
    for (const auto& [x, y] : s.points) {
      if (first) xMin = xMax = x;
      first = false;
      xMin = std::min(xMin, x), xMax = std::max(xMax, x);
      yMin = std::min(yMin, y), yMax = std::max(yMax, y);
    }
  }
  if (plot.kind == Plot::Kind::Bars) {
    // With 3 groups x runs from -0.5 to 2.5, so group index i sits in the middle of a slot one
    // unit wide.
    xMin = -0.5;
    xMax = std::max<double>(1, double(plot.groups.size())) - 0.5;
  } else if (xMax - xMin < 1) {
    // Widening a span below one second also keeps Axes::x from dividing by zero when a series has
    // a single point.
    xMax = xMin + 1;
  }
  if (yMax - yMin < 1e-9) yMax = yMin + 1;
  const double step = roundStep(yMax - yMin, 4);
  // Rounding outward to multiples of the step puts grid lines on both edges. Values from 0 to 37
  // with step 10 give an axis from 0 to 40.
  yMin = std::floor(yMin / step) * step;
  yMax = std::ceil(yMax / step) * step;
  return {xMin, xMax, yMin, yMax,
          ui::Rect::make(kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom)};
}

void text(ui::GraphicsContext& g, const std::string& s, double x, double y, double w, double size,
          ui::TextAlignment align = ui::TextAlignment::Left, ui::Color colour = ui::Color::black()) {
  ui::TextStyle style{.font = ui::Font::system(size), .color = colour, .alignment = align};
  // The box is 1.6 times the font size tall so that one line of text fits.
  g.drawText(s, style, ui::Rect::make(x, y, w, size * 1.6));
}

void drawFrame(ui::GraphicsContext& g, const Plot& plot, const Axes& a) {
  // The title is the figure's caption on the page.
  g.fillRect(ui::Rect::make(0, 0, kWidth, kHeight), ui::Color::white());
  const ui::Color grid = ui::Color::fromARGB(0xFFE0E0E0), ink = ui::Color::fromARGB(0xFF404040);
  const double yStep = roundStep(a.yMax - a.yMin, 4);
  // The extra half step lets the top line at yMax be drawn even when the repeated additions drift
  // slightly above it.
  for (double v = a.yMin; v <= a.yMax + yStep / 2; v += yStep) {
    ui::BezierPath line;
    line.moveTo({a.area.x(), a.y(v)});
    line.lineTo({a.area.x() + a.area.width(), a.y(v)});
    line.setLineWidth(1);
    g.strokePath(line, grid);
    // The label is right-aligned in the left margin and raised 7 units to sit centred on its line
    // at size 10.
    text(g, label(v), 0, a.y(v) - 7, kLeft - 6, 10, ui::TextAlignment::Right, ink);
  }
  if (plot.kind == Plot::Kind::Bars) {
    const double slot = a.area.width() / std::max<double>(1, double(plot.groups.size()));
    for (size_t i = 0; i < plot.groups.size(); ++i)
      text(g, plot.groups[i], a.x(double(i)) - slot / 2, a.area.y() + a.area.height() + 4, slot, 10,
           ui::TextAlignment::Center, ink);
  } else {
    // The step is at least 1 so that ticks fall on whole seconds. A 60-second span gives raw 7.5
    // and ticks every 10 s. The first tick is the first multiple of the step at or after xMin.
    const double xStep = std::max(1.0, roundStep(a.xMax - a.xMin, 8));  // whole seconds
    for (double v = std::ceil(a.xMin / xStep) * xStep; v <= a.xMax + 1e-9; v += xStep)
      text(g, label(v), a.x(v) - 20, a.area.y() + a.area.height() + 4, 40, 10, ui::TextAlignment::Center,
           ink);
    text(g, plot.xLabel, a.area.x(), kHeight - 16, a.area.width(), 10, ui::TextAlignment::Center, ink);
  }
  ui::BezierPath box = ui::BezierPath::rect(a.area);
  box.setLineWidth(1);
  g.strokePath(box, ink);
  text(g, plot.yLabel, 4, 4, kLeft + 200, 10, ui::TextAlignment::Left, ink);
}

void drawLines(ui::GraphicsContext& g, const Plot& plot, const Axes& a) {
  for (const auto& s : plot.series) {
    const ui::Color colour = paletteColour(s.colour);
    ui::BezierPath path;
    path.setLineWidth(s.dashed ? 1.5 : 2);
    if (s.dashed) path.setLineDash({5, 3}, 0);
    for (size_t i = 0; i < s.points.size(); ++i) {
      const ui::Point p{a.x(s.points[i].first), a.y(s.points[i].second)};
      // A member out of the call leaves a gap.
      const bool continues = i > 0 && s.points[i].first - s.points[i - 1].first <= 1.0 + 1e-9;
      if (continues)
        path.lineTo(p);
      else
        path.moveTo(p);
      // A point joined to neither neighbour would stroke nothing, so it gets a 5-unit dot instead.
      const bool alone =
          !continues && (i + 1 == s.points.size() || s.points[i + 1].first - s.points[i].first > 1.0 + 1e-9);
      if (alone) g.fillPath(ui::BezierPath::oval(ui::Rect::make(p.x - 2.5, p.y - 2.5, 5, 5)), colour);
    }
    g.strokePath(path, colour);
  }
}

void drawBars(ui::GraphicsContext& g, const Plot& plot, const Axes& a) {
  const double slot = a.area.width() / std::max<double>(1, double(plot.groups.size()));
  // 80% of each group's slot is shared evenly among the series. With 3 groups and 2 series the
  // slot is about 140.7 and a bar about 56.3. Bar k is shifted k bar widths from the slot's left
  // edge, and the 0.9 factor leaves a gap between bars.
  const double barWidth = slot * 0.8 / std::max<double>(1, double(plot.series.size()));
  for (size_t k = 0; k < plot.series.size(); ++k) {
    for (const auto& [x, y] : plot.series[k].points) {
      const double left = a.x(x) - slot * 0.4 + barWidth * double(k);
      // Bars grow from zero, up or down. The height is at least 1, so a zero value still shows as
      // a thin line.
      const double top = a.y(std::max(y, 0.0)), bottom = a.y(std::min(y, 0.0));
      g.fillRect(ui::Rect::make(left, top, barWidth * 0.9, std::max(bottom - top, 1.0)),
                 paletteColour(plot.series[k].colour));
    }
  }
}

void drawLegend(ui::GraphicsContext& g, const Plot& plot) {
  // Legend rows start at the top of the area, 15 units apart. The swatch is 8 wide for bars to
  // look like a bar, and 2 wide (dashed when the series is) for lines.
  double y = kTop;
  for (const auto& s : plot.series) {
    ui::BezierPath swatch;
    swatch.moveTo({kWidth - kRight + 12, y + 7});
    swatch.lineTo({kWidth - kRight + 34, y + 7});
    swatch.setLineWidth(plot.kind == Plot::Kind::Bars ? 8 : 2);
    if (s.dashed) swatch.setLineDash({5, 3}, 0);
    g.strokePath(swatch, paletteColour(s.colour));
    text(g, s.name, kWidth - kRight + 40, y, kRight - 42, 10);
    y += 15;
  }
}

}  // namespace

std::string drawPlot(const Plot& plot) {
  SvgCanvas canvas(kWidth, kHeight);
  ui::GraphicsContext& g = canvas.context();
  const Axes axes = axesFor(plot);
  drawFrame(g, plot, axes);
  // The clip keeps data marks inside the box. Saving and restoring the state lets the legend drawn
  // afterwards fall outside it.
  g.saveGState();
  g.clipToRect(axes.area);
  if (plot.kind == Plot::Kind::Bars)
    drawBars(g, plot, axes);
  else
    drawLines(g, plot, axes);
  g.restoreGState();
  drawLegend(g, plot);
  return canvas.finish();
}

}  // namespace tlk::demo
