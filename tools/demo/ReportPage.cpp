/*
 * Renders a Report as one HTML page that is also well-formed XML, with styles, drawings and images
 * all inline. Figures are numbered f1, f2, ... across every section. Each figure's SVG ids get
 * that number as a prefix so that several drawings on one page do not clash. A chart is drawn with
 * drawPlot and also carries its data as JSON in a script element, while a PNG becomes a base64
 * data URL. All user text passes through `escaped`, and writeReport saves the page to a file.
 */
#include "ReportPage.h"

#include <fstream>

#include "Data/TLKBase64.h"
#include "Runtime/Dict.h"

namespace tlk::demo {

namespace {

// Escapes the four characters that could end a text node or a double-quoted attribute value, so
// titles, captions and report text cannot read as markup.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Cairo names the glyphs and clips of every drawing alike; inside one page each drawing gets its own
// prefix so that references stay within it.
std::string withOwnIds(std::string svg, const std::string& prefix) {
  // Inserts the prefix right after each marker. The next search starts past both the marker and
  // the prefix, so an inserted prefix is not prefixed again. With prefix "f3-", id="a" becomes
  // id="f3-a" and url(#a) becomes url(#f3-a).
  for (const char* marker : {"id=\"", "href=\"#", "url(#"}) {
    const std::string from = marker;
    for (size_t at = svg.find(from); at != std::string::npos;
         at = svg.find(from, at + from.size() + prefix.size()))
      svg.insert(at + from.size(), prefix);
  }
  return svg;
}

Dict plotData(const Plot& plot) {
  // Each series is written as its name and its points as [x, y] pairs. Colour and dash are not
  // written.
  Dict series = Dict::array();
  for (const auto& s : plot.series) {
    Dict points = Dict::array();
    for (const auto& [x, y] : s.points) points.push_back({x, y});
    series.push_back({{"name", s.name}, {"points", std::move(points)}});
  }
  return Dict{{"title", plot.title},
              {"kind", plot.kind == Plot::Kind::Bars ? "bars" : "lines"},
              {"groups", plot.groups},
              {"series", std::move(series)}};
}

// JSON inside a script element: nothing in it may close the element or read as markup.
std::string scriptSafe(const std::string& json) {
  std::string out;
  for (char c : json) {
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else
      out += c;
  }
  return out;
}

// Figures sit in a wrapping flex row, and SVGs and images are block elements so that their boxes
// match the drawing.
constexpr const char* kStyle = R"(
body { font-family: sans-serif; margin: 24px auto; max-width: 1500px; color: #222; background: #fff; }
h1 { font-size: 22px; } h2 { font-size: 18px; border-bottom: 1px solid #ddd; padding-bottom: 4px; margin-top: 32px; }
p.summary { font-size: 15px; line-height: 1.5; max-width: 1000px; }
div.figures { display: flex; flex-wrap: wrap; gap: 16px; }
figure { margin: 0; border: 1px solid #e4e4e4; padding: 6px; background: #fff; }
figcaption { font-size: 14px; color: #222; margin-bottom: 4px; }
figure svg, figure img { display: block; }
details { margin: 8px 0; } pre { font-size: 12px; background: #f7f7f7; padding: 8px; overflow-x: auto; }
)";

// Notes where every figure was laid out, for automated checks of the page (read with --dump-dom).
constexpr const char* kLayoutNote = R"(
window.addEventListener('load', function () {
  document.querySelectorAll('figure').forEach(function (f) {
    var r = f.children[1].getBoundingClientRect();
    f.setAttribute('data-box', [r.left + window.scrollX, r.top + window.scrollY, r.width, r.height].map(Math.round).join(','));
  });
  document.body.setAttribute('data-page-size', [document.documentElement.scrollWidth, document.documentElement.scrollHeight].join(','));
});
)";

}  // namespace

std::string renderReport(const Report& report) {
  std::string html = "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n";
  html += "<meta charset=\"utf-8\"/>\n<title>" + escaped(report.title) + "</title>\n";
  html += "<style>" + std::string(kStyle) + "</style>\n";
  html += "<script>" + std::string(kLayoutNote) + "</script>\n</head>\n<body>\n";
  html +=
      "<h1>" + escaped(report.title) + "</h1>\n<p class=\"summary\">" + escaped(report.summary) + "</p>\n";
  int figureNumber = 0;
  for (const auto& section : report.sections) {
    html += "<section>\n<h2>" + escaped(section.title) + "</h2>\n";
    if (!section.text.empty()) html += "<p>" + escaped(section.text) + "</p>\n";
    if (!section.figures.empty()) html += "<div class=\"figures\">\n";
    for (const auto& figure : section.figures) {
      // The counter runs across all sections, so every id is unique in the page.
      const std::string id = "f" + std::to_string(++figureNumber);
      const char* kind = figure.plot ? "plot" : figure.png.empty() ? "drawing" : "picture";
      html += "<figure class=\"" + std::string(kind) + "\" id=\"" + id + "\">\n<figcaption>" +
              escaped(figure.caption) + "</figcaption>\n";
      if (figure.plot) {
        // The id plus '-' as prefix ties the drawing's internal references to this figure.
        html += withOwnIds(drawPlot(*figure.plot), id + "-");
        html += "<script type=\"application/json\" class=\"plot-data\">" +
                scriptSafe(plotData(*figure.plot).dump()) + "</script>\n";
      } else if (!figure.svg.empty()) {
        html += withOwnIds(figure.svg, id + "-");
      } else {
        // The caption also serves as the image's alt text.
        html += "<img alt=\"" + escaped(figure.caption) + "\" src=\"data:image/png;base64," +
                TLKBase64Encode(figure.png) + "\"/>\n";
      }
      html += "</figure>\n";
    }
    if (!section.figures.empty()) html += "</div>\n";
    // Text blocks follow the figures and start expanded.
    for (const auto& [title, text] : section.blocks)
      html += "<details open=\"open\"><summary>" + escaped(title) + "</summary><pre>" + escaped(text) +
              "</pre></details>\n";
    html += "</section>\n";
  }
  html += "</body>\n</html>\n";
  return html;
}

bool writeReport(const Report& report, const std::filesystem::path& path) {
  // Binary mode writes newlines unchanged. If the file could not be opened, the stream is already
  // failed, so flush reports false and so does the result.
  std::ofstream out(path, std::ios::binary);
  out << renderReport(report);
  return bool(out.flush());
}

}  // namespace tlk::demo
