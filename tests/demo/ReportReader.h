#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Runtime/Dict.h"

namespace tlk::demo::test {

// A figure of the report as read back from the page.
struct ReportFigure {
  std::string id, kind, caption;
  int svgPaths = 0;          // drawing elements of its inline SVG
  bool hasImage = false;     // an inline PNG
  std::optional<Dict> data;  // a plot's data
};

struct ReportPageContent {
  bool parsed = false;
  std::string parseError;
  std::vector<ReportFigure> figures;
  std::map<std::string, std::string> blocks;    // preformatted blocks by their title
  std::vector<std::string> externalReferences;  // src/href values that leave the page
};

// Reads the report strictly, as XML: a page that is not well-formed does not parse.
ReportPageContent readReport(const std::string& html);

// The points of the named series of the plot with that title; none when either is missing.
std::optional<std::vector<std::pair<double, double>>> plotPoints(const ReportPageContent& page,
                                                                 const std::string& title,
                                                                 const std::string& series);

}  // namespace tlk::demo::test
