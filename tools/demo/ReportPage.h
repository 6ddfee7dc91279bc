#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Plot.h"

namespace tlk::demo {

// A picture in the report: a chart (drawn from its data, which the page also carries), a drawing
// already made as SVG, or a PNG image.
struct Figure {
  std::string caption;
  std::optional<Plot> plot;
  std::string svg;
  std::vector<uint8_t> png;
};

struct ReportSection {
  std::string title;
  std::string text;
  std::vector<Figure> figures;
  // Titled blocks of preformatted text (each member's quality report).
  std::vector<std::pair<std::string, std::string>> blocks;
};

struct Report {
  std::string title;
  std::string summary;
  std::vector<ReportSection> sections;
};

// One self-contained HTML page: styles, drawings and images inline, nothing fetched. It is also
// well-formed XML, so that checks can read it with an XML parser.
std::string renderReport(const Report& report);
bool writeReport(const Report& report, const std::filesystem::path& path);

}  // namespace tlk::demo
