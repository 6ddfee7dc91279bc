#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tlk::demo {

struct PlotSeries {
  std::string name;
  std::vector<std::pair<double, double>> points;  // (x, y); for bars x is the group's index
  int colour = 0;                                 // index into the palette
  bool dashed = false;
};

// A chart as data: what the report shows and what a check of it reads back.
struct Plot {
  enum class Kind { Lines, Bars };
  Kind kind = Kind::Lines;
  std::string title;
  std::string xLabel = "virtual seconds";
  std::string yLabel;
  std::vector<std::string> groups;  // bars: the label under each x position 0, 1, ...
  std::vector<PlotSeries> series;
};

// The chart drawn with the library's Cairo layer, as an SVG document.
std::string drawPlot(const Plot& plot);

}  // namespace tlk::demo
