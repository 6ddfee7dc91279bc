/*
 * Reads the demo's HTML report back with libxml2 as strict XML and walks every node depth-first.
 * It gathers figures with their captions, drawing elements, inline images and embedded plot JSON;
 * the titled text of details blocks; and every src or href that leaves the page. plotPoints then
 * searches the figures' JSON by plot title and series name.
 */
#include "ReportReader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <functional>

namespace tlk::demo::test {

namespace {

std::string attribute(xmlNode* node, const char* name) {
  // libxml returns its own copy, freed here; a missing attribute gives an empty string, the same
  // as an empty one.
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return {};
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

std::string content(xmlNode* node) {
  xmlChar* value = xmlNodeGetContent(node);
  if (!value) return {};
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

bool named(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Preorder over the node, its later siblings and all their descendants.
void visit(xmlNode* node, const std::function<void(xmlNode*)>& f) {
  for (; node; node = node->next) {
    f(node);
    visit(node->children, f);
  }
}

ReportFigure readFigure(xmlNode* figure) {
  ReportFigure f{.id = attribute(figure, "id"), .kind = attribute(figure, "class")};
  visit(figure->children, [&](xmlNode* n) {
    if (named(n, "figcaption")) f.caption = content(n);
    if (named(n, "path") || named(n, "use") || named(n, "rect")) ++f.svgPaths;
    // rfind at position 0 is a prefix test.
    if (named(n, "img") && attribute(n, "src").rfind("data:image/png;base64,", 0) == 0) f.hasImage = true;
    if (named(n, "script") && attribute(n, "class") == "plot-data") {
      // Parsed without exceptions; text that is not JSON comes back discarded and leaves data
      // empty.
      Dict data = Dict::parse(content(n), nullptr, false);
      if (!data.is_discarded()) f.data = std::move(data);
    }
  });
  return f;
}

}  // namespace

ReportPageContent readReport(const std::string& html) {
  ReportPageContent page;
  xmlDoc* doc = xmlReadMemory(html.data(), int(html.size()), "report.html", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  if (!doc) {
    const xmlError* error = xmlGetLastError();
    page.parseError = error && error->message ? error->message : "unknown";
    return page;
  }
  page.parsed = true;
  visit(xmlDocGetRootElement(doc), [&](xmlNode* n) {
    if (named(n, "figure")) page.figures.push_back(readFigure(n));
    if (named(n, "details")) {
      std::string title, text;
      for (xmlNode* c = n->children; c; c = c->next) {
        if (named(c, "summary")) title = content(c);
        if (named(c, "pre")) text = content(c);
      }
      // The last summary and pre child win, and a repeated title overwrites the earlier block.
      page.blocks[title] = text;
    }
    for (const char* name : {"src", "href"}) {
      const std::string value = attribute(n, name);
      // data: URIs and # anchors stay on the page; anything else counts as external.
      if (!value.empty() && value.rfind("data:", 0) != 0 && value.rfind("#", 0) != 0)
        page.externalReferences.push_back(value);
    }
  });
  xmlFreeDoc(doc);
  return page;
}

std::optional<std::vector<std::pair<double, double>>> plotPoints(const ReportPageContent& page,
                                                                 const std::string& title,
                                                                 const std::string& series) {
  for (const auto& figure : page.figures) {
    // Figures with other titles or no JSON are skipped, and a matching title is searched figure by
    // figure for the series. A matching figure without a series array ends the search.
    if (!figure.data || dict::getString(*figure.data, "title") != title) continue;
    const Dict* all = dict::getArray(*figure.data, "series");
    if (!all) return std::nullopt;
    for (const Dict& s : *all) {
      if (dict::getString(s, "name") != series) continue;
      std::vector<std::pair<double, double>> points;
      for (const Dict& p : s["points"]) points.emplace_back(p[0].get<double>(), p[1].get<double>());
      return points;
    }
  }
  return std::nullopt;
}

}  // namespace tlk::demo::test
