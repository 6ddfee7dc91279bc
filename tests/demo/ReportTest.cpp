#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "DemoRun.h"
#include "ReportReader.h"

namespace tlk::demo::test {
namespace {

const std::vector<std::string> kTwoMembers{"--members",      "2", "--seconds", "3", "--video", "--whiteboard",
                                           "--print-seconds"};
// Late joiner, a member leaving, an outage and a loss ramp on single members.
const std::vector<std::string> kFourMembers{
    "--members", "4",        "--seconds", "4",           "--join",    "1004:1",         "--leave",
    "1003:3",    "--outage", "1:1:1002",  "--loss-ramp", "0:10:1001", "--print-seconds"};

// One printed figure and where the report must hold it.
struct Printed {
  std::string plot, series;
  double second = 0, value = 0;
};

// The per-second lines the run printed, as the plot and series each figure belongs to.
std::vector<Printed> printedSeconds(const std::string& out) {
  static const std::regex member(
      R"(^\s*(\d+)s (\d+): rtt (-?\d+) ms, in ([\d.]+) kbit/s, out ([\d.]+) kbit/s, quality (\d+), level (\d+)$)");
  static const std::regex remote(
      R"(^\s*(\d+)s (\d+) from (\d+): buffer (\d+) ms, holds (\d+) ms, loss ([\d.]+)% before repair, ([\d.]+)% after, level (\d+)$)");
  std::vector<Printed> all;
  std::istringstream in(out);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, member)) {
      const double t = std::stod(m[1]);
      const std::string uid = m[2];
      all.push_back({"Round trip", uid, t, std::stod(m[3])});
      all.push_back({"Bit rates, in (solid) and out (dashed)", uid + " in", t, std::stod(m[4])});
      all.push_back({"Bit rates, in (solid) and out (dashed)", uid + " out", t, std::stod(m[5])});
      all.push_back({"Network-quality score", uid, t, std::stod(m[6])});
      all.push_back({"Audio level of each member's microphone", uid, t, std::stod(m[7])});
    } else if (std::regex_match(line, m, remote)) {
      const double t = std::stod(m[1]);
      const std::string uid = m[2], from = "from " + std::string(m[3]);
      all.push_back({"Jitter buffer at " + uid, from + " target", t, std::stod(m[4])});
      all.push_back({"Jitter buffer at " + uid, from + " fill", t, std::stod(m[5])});
      all.push_back({"Loss at " + uid + ", before and after repair", from + " before", t, std::stod(m[6])});
      all.push_back({"Loss at " + uid + ", before and after repair", from + " after", t, std::stod(m[7])});
    }
  }
  return all;
}

struct HeardPrinted {
  std::string listener, speaker;
  double delayMs, correlation;
  size_t listenerIndex;  // in the printed order, which is the report's
};

std::vector<HeardPrinted> printedHeard(const std::string& out) {
  static const std::regex listenerLine(R"(^\s+(\d+) -> [^:]+:(.*)$)");
  static const std::regex speakerPart(R"(from (\d+) (-?\d+) ms \(r=(-?[\d.]+)\))");
  std::vector<HeardPrinted> all;
  std::istringstream in(out);
  std::string line;
  std::smatch m;
  size_t listeners = 0;
  while (std::getline(in, line)) {
    if (!std::regex_match(line, m, listenerLine)) continue;
    const std::string listener = m[1], rest = m[2];
    for (std::sregex_iterator it(rest.begin(), rest.end(), speakerPart), end; it != end; ++it)
      all.push_back({listener, (*it)[1], std::stod((*it)[2]), std::stod((*it)[3]), listeners});
    ++listeners;
  }
  return all;
}

// Every figure the run printed is a point of its plot, and the plots hold no others.
void expectPlotsHoldThePrintedFigures(const ReportPageContent& page, const std::string& out) {
  const auto printed = printedSeconds(out);
  ASSERT_FALSE(printed.empty()) << out;
  std::map<std::pair<std::string, std::string>, size_t> pointsPrinted;
  for (const auto& p : printed) {
    SCOPED_TRACE(p.plot + " / " + p.series + " at " + std::to_string(p.second));
    ++pointsPrinted[{p.plot, p.series}];
    const auto points = plotPoints(page, p.plot, p.series);
    ASSERT_TRUE(points);
    const auto at =
        std::find_if(points->begin(), points->end(), [&](const auto& xy) { return xy.first == p.second; });
    ASSERT_NE(at, points->end());
    // Printed with one decimal at most.
    EXPECT_NEAR(at->second, p.value, 0.051);
  }
  for (const auto& [key, count] : pointsPrinted)
    EXPECT_EQ(plotPoints(page, key.first, key.second)->size(), count);

  const auto heard = printedHeard(out);
  ASSERT_FALSE(heard.empty()) << out;
  for (const auto& h : heard) {
    SCOPED_TRACE(h.listener + " hearing " + h.speaker);
    const auto delays = plotPoints(page, "Mouth-to-ear delay per speaker", "spoken by " + h.speaker);
    const auto correlations = plotPoints(page, "Correlation per speaker", "spoken by " + h.speaker);
    ASSERT_TRUE(delays && correlations);
    // Bars stand at the listener's group.
    const double group = double(h.listenerIndex);
    const auto d =
        std::find_if(delays->begin(), delays->end(), [&](const auto& xy) { return xy.first == group; });
    const auto r = std::find_if(correlations->begin(), correlations->end(),
                                [&](const auto& xy) { return xy.first == group; });
    ASSERT_NE(d, delays->end());
    ASSERT_NE(r, correlations->end());
    EXPECT_EQ(d->second, h.delayMs);
    EXPECT_NEAR(r->second, h.correlation, 0.0051);
    // A call that works: the speaker is heard, after a delay a person accepts.
    EXPECT_GT(h.correlation, 0.5);
    EXPECT_GT(h.delayMs, 20);
    EXPECT_LT(h.delayMs, 600);
  }
}

void expectSelfContainedWithEveryPlotDrawn(const ReportPageContent& page) {
  EXPECT_TRUE(page.externalReferences.empty()) << page.externalReferences.front();
  for (const auto& f : page.figures) {
    SCOPED_TRACE(f.caption);
    if (f.kind == "plot") {
      EXPECT_TRUE(f.data);
      EXPECT_GT(f.svgPaths, 10);  // frame, grid, text glyphs and the data
    }
    if (f.kind == "picture") {
      EXPECT_TRUE(f.hasImage);
    }
  }
}

// Each member's end-of-call report is on the page, as JSON naming that member.
void expectQualityReports(const ReportPageContent& page, const std::vector<std::string>& uids) {
  for (const auto& uid : uids) {
    SCOPED_TRACE(uid);
    const auto block = page.blocks.find("Quality report of " + uid);
    ASSERT_NE(block, page.blocks.end());
    const Dict report = Dict::parse(block->second, nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["condition"]["uid"], uid);
    EXPECT_TRUE(report.contains("core"));
  }
}

size_t countKind(const ReportPageContent& page, const std::string& kind) {
  return size_t(
      std::count_if(page.figures.begin(), page.figures.end(), [&](const auto& f) { return f.kind == kind; }));
}

TEST(ReportTest, TwoMemberVideoCallWithWhiteboard) {
  const DemoRun& run = sharedRun("two", kTwoMembers);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto html = readFile(run.dir / "report.html");
  const auto page = readReport(html);
  ASSERT_TRUE(page.parsed) << page.parseError;
  expectSelfContainedWithEveryPlotDrawn(page);
  expectPlotsHoldThePrintedFigures(page, run.out);
  expectQualityReports(page, {"1001", "1002"});
  // The video: frame rate, freezes and lip sync per watcher, snapshots of both members' views; the
  // whiteboard: both members' boards, each with both members' strokes.
  const std::pair<std::string, std::string> watching[] = {{"1001", "1002"}, {"1002", "1001"}};
  for (const auto& [watcher, sender] : watching) {
    SCOPED_TRACE(watcher + " watching " + sender);
    const auto fps = plotPoints(page, "Frames per second shown at " + watcher, "from " + sender);
    const auto freezes = plotPoints(page, "Freezes at " + watcher, "from " + sender);
    const auto lipSync =
        plotPoints(page, "Lip sync at " + watcher + " (picture behind sound)", "from " + sender);
    ASSERT_TRUE(fps && freezes && lipSync);
    EXPECT_EQ(fps->size(), 3u);
    EXPECT_EQ(freezes->size(), 3u);
    EXPECT_FALSE(lipSync->empty());
    EXPECT_GT(fps->back().second, 10);  // pictures flow by the last second
    // The run's printed frame rate is the mean of the plotted seconds.
    std::smatch m;
    const std::regex printed("from " + sender + ": +([\\d.]+) fps");
    const auto block =
        run.out.substr(run.out.find("  " + watcher + " -> ", run.out.find("What each member saw")));
    ASSERT_TRUE(std::regex_search(block, m, printed)) << run.out;
    double sum = 0;
    for (const auto& [second, value] : *fps) sum += value;
    EXPECT_NEAR(sum / 3, std::stod(m[1]), 0.051);
  }
  EXPECT_EQ(countKind(page, "picture"), 6u);  // two views at three moments
  EXPECT_EQ(countKind(page, "drawing"), 2u);
  // The summary names the report.
  EXPECT_NE(run.out.find((run.dir / "report.html").string()), std::string::npos);
}

TEST(ReportTest, FourMembersComingAndGoing) {
  const DemoRun& run = sharedRun("four", kFourMembers);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto page = readReport(readFile(run.dir / "report.html"));
  ASSERT_TRUE(page.parsed) << page.parseError;
  expectSelfContainedWithEveryPlotDrawn(page);
  expectPlotsHoldThePrintedFigures(page, run.out);
  expectQualityReports(page, {"1001", "1002", "1003", "1004"});
  // 1003 hung up at 3 s: its figures stop there; 1004 joined at 1 s and is heard by the end.
  const auto leaver = plotPoints(page, "Round trip", "1003");
  ASSERT_TRUE(leaver);
  EXPECT_EQ(leaver->back().first, 3);
  const auto joiner = plotPoints(page, "Round trip", "1004");
  ASSERT_TRUE(joiner);
  EXPECT_GT(joiner->front().first, 1);
  EXPECT_EQ(joiner->back().first, 4);
  const auto heardJoiner = plotPoints(page, "Jitter buffer at 1001", "from 1004 target");
  ASSERT_TRUE(heardJoiner);
  EXPECT_FALSE(heardJoiner->empty());
  EXPECT_EQ(countKind(page, "plot"), 4u * 2 + 4 + 2);
}

}  // namespace
}  // namespace tlk::demo::test
