/*
 * Turns a finished CallRun into a Report. buildReport adds the scenario as JSON, audio and network
 * charts from the recorded per-second series, bar charts from the HeardBy measurements, video and
 * whiteboard sections only when the run has them, and each member's quality report as text.
 * Colours is built once from the scenario's member list and gives each uid one palette index that
 * every section reuses, so a member keeps its colour across charts. The series builders take the
 * call second as x, so seconds with no record become gaps when the line is drawn.
 */
#include "ReportContent.h"

#include <functional>
#include <map>

#include "Runtime/Dict.h"
#include "ScenarioFile.h"
#include "VideoRecording.h"
#include "WhiteboardSketch.h"

namespace tlk::demo {

namespace {

std::string uidText(int64_t uid) {
  return std::to_string(uid);
}

// Each member keeps one colour in every plot.
class Colours {
 public:
  explicit Colours(const Scenario& scenario) {
    // A member's palette index is its position in the scenario's member list.
    for (const auto& m : scenario.members) index_[m.uid] = int(index_.size());
  }
  // std::map::at throws std::out_of_range for a uid that is not among the scenario's members.
  int of(int64_t uid) const { return index_.at(uid); }

 private:
  std::map<int64_t, int> index_;
};

using MemberValue = std::function<double(const MemberSecond&)>;
using RemoteValue = std::function<double(const RemoteSecond&)>;

PlotSeries memberSeries(const std::string& name, const std::vector<MemberSecond>& seconds,
                        const MemberValue& value, int colour, bool dashed = false) {
  PlotSeries s{.name = name, .colour = colour, .dashed = dashed};
  // x is the second of the call the record belongs to; y is whatever the selector picks from the
  // record.
  for (const auto& second : seconds) s.points.emplace_back(second.second, value(second));
  return s;
}

PlotSeries remoteSeries(const std::string& name, const std::vector<MemberSecond>& seconds, int64_t from,
                        const RemoteValue& value, int colour, bool dashed) {
  PlotSeries s{.name = name, .colour = colour, .dashed = dashed};
  // Only records from the given remote are kept, so seconds in which that remote was not heard are
  // missing from the series.
  for (const auto& second : seconds)
    for (const auto& remote : second.remotes)
      if (remote.from == from) s.points.emplace_back(second.second, value(remote));
  return s;
}

// The remote members a member ever heard.
std::vector<int64_t> remotesOf(const std::vector<MemberSecond>& seconds) {
  // The linear search keeps the uids unique. Sorting gives a stable ascending order for the series
  // and therefore for the legend.
  std::vector<int64_t> uids;
  for (const auto& second : seconds)
    for (const auto& remote : second.remotes)
      if (std::find(uids.begin(), uids.end(), remote.from) == uids.end()) uids.push_back(remote.from);
  std::sort(uids.begin(), uids.end());
  return uids;
}

Figure plotFigure(Plot plot) {
  // The caption is copied from the title before the plot is moved in.
  Figure f{.caption = plot.title};
  f.plot = std::move(plot);
  return f;
}

ReportSection audioSection(const CallSeries& series, const Colours& colours) {
  ReportSection section{
      .title = "Audio at each member",
      .text =
          "Per remote member, every second: the delay the jitter buffer aims at (solid) and "
          "what it holds (dashed); the frames missing on arrival (solid) and those still "
          "missing after redundancy rebuilt what it could (dashed)."};
  for (const auto& [uid, seconds] : series.members) {
    Plot buffer{.title = "Jitter buffer at " + uidText(uid), .yLabel = "ms"};
    Plot loss{.title = "Loss at " + uidText(uid) + ", before and after repair", .yLabel = "% of frames"};
    // Each remote adds four series in one colour: solid for target and before, dashed for fill and
    // after.
    for (int64_t from : remotesOf(seconds)) {
      const int colour = colours.of(from);
      const std::string who = "from " + uidText(from);
      buffer.series.push_back(remoteSeries(
          who + " target", seconds, from, [](const RemoteSecond& r) { return r.targetMs; }, colour, false));
      buffer.series.push_back(remoteSeries(
          who + " fill", seconds, from, [](const RemoteSecond& r) { return r.fillMs; }, colour, true));
      loss.series.push_back(remoteSeries(
          who + " before", seconds, from, [](const RemoteSecond& r) { return r.lossBeforePercent; }, colour,
          false));
      loss.series.push_back(remoteSeries(
          who + " after", seconds, from, [](const RemoteSecond& r) { return r.lossAfterPercent; }, colour,
          true));
    }
    section.figures.push_back(plotFigure(std::move(buffer)));
    section.figures.push_back(plotFigure(std::move(loss)));
  }
  return section;
}

ReportSection networkSection(const CallSeries& series, const Colours& colours) {
  ReportSection section{.title = "Network and levels of each member",
                        .text =
                            "What each member's application was told every second: the call status (round "
                            "trip, traffic in and out, the network-quality score) and its own microphone's "
                            "level after the capture filters."};
  Plot rtt{.title = "Round trip", .yLabel = "ms"};
  Plot rates{.title = "Bit rates, in (solid) and out (dashed)", .yLabel = "kbit/s"};
  Plot score{.title = "Network-quality score", .yLabel = "0..100"};
  Plot level{.title = "Audio level of each member's microphone", .yLabel = "mean sample level"};
  for (const auto& [uid, seconds] : series.members) {
    const int c = colours.of(uid);
    const std::string name = uidText(uid);
    rtt.series.push_back(memberSeries(
        name, seconds, [](const MemberSecond& s) { return s.rttMs; }, c));
    rates.series.push_back(memberSeries(
        name + " in", seconds, [](const MemberSecond& s) { return s.inKbps; }, c));
    rates.series.push_back(memberSeries(
        name + " out", seconds, [](const MemberSecond& s) { return s.outKbps; }, c, true));
    score.series.push_back(memberSeries(
        name, seconds, [](const MemberSecond& s) { return s.networkQuality; }, c));
    level.series.push_back(memberSeries(
        name, seconds, [](const MemberSecond& s) { return s.level; }, c));
  }
  // The pointers let one loop move the four plots in order. That order (round trip, rates, score,
  // level) becomes their order on the page.
  for (Plot* p : {&rtt, &rates, &score, &level}) section.figures.push_back(plotFigure(std::move(*p)));
  return section;
}

ReportSection heardSection(const std::vector<HeardBy>& heard, const Colours& colours) {
  ReportSection section{
      .title = "What each member heard",
      .text =
          "Each member's loudspeaker against what the others said: the mouth-to-ear delay "
          "(median over one-second windows) and the correlation at that delay, per speaker. "
          "The recordings are heard-by-<uid>.wav beside this page."};
  Plot delay{
      .kind = Plot::Kind::Bars, .title = "Mouth-to-ear delay per speaker", .xLabel = "", .yLabel = "ms"};
  Plot correlation{.kind = Plot::Kind::Bars, .title = "Correlation per speaker", .xLabel = "", .yLabel = "r"};
  // Keyed by speaker uid, so the series come out in ascending uid order. operator[] creates a
  // speaker's series the first time the speaker appears.
  std::map<int64_t, PlotSeries> delays, correlations;
  for (size_t i = 0; i < heard.size(); ++i) {
    delay.groups.push_back("heard by " + uidText(heard[i].listener));
    for (const auto& from : heard[i].speakers) {
      // A speaker who did not speak adds no bar in that listener's group.
      if (!from.spoke) continue;
      auto& d = delays[from.speaker];
      auto& r = correlations[from.speaker];
      d.name = r.name = "spoken by " + uidText(from.speaker);
      d.colour = r.colour = colours.of(from.speaker);
      // x is the listener's position i, the same index as its label in groups. A speaker heard by
      // the first and second listeners gets points at x = 0 and x = 1.
      d.points.emplace_back(double(i), from.delayMs);
      r.points.emplace_back(double(i), from.correlation);
    }
  }
  // Both charts share the group labels, copied here while `delay` still owns them.
  correlation.groups = delay.groups;
  for (auto& [uid, s] : delays) delay.series.push_back(std::move(s));
  for (auto& [uid, s] : correlations) correlation.series.push_back(std::move(s));
  section.figures.push_back(plotFigure(std::move(delay)));
  section.figures.push_back(plotFigure(std::move(correlation)));
  return section;
}

ReportSection videoSection(VideoRecording& video, const Colours& colours) {
  ReportSection section{
      .title = "Video",
      .text =
          "What each member's application was handed of every other member: pictures per "
          "second, freezes (gaps over 500 ms, counted in the second they ended) and how far "
          "the picture lagged the sender's sound (lip sync); then snapshots of each member's "
          "views. Each member's whole screen is seen-by-<uid>.y4m beside this page."};
  for (const auto& [watcher, senders] : video.seconds()) {
    Plot fps{.title = "Frames per second shown at " + uidText(watcher), .yLabel = "fps"};
    Plot freezes{.title = "Freezes at " + uidText(watcher), .yLabel = "count"};
    Plot lipSync{.title = "Lip sync at " + uidText(watcher) + " (picture behind sound)", .yLabel = "ms"};
    for (const auto& [sender, seconds] : senders) {
      const std::string name = "from " + uidText(sender);
      const int c = colours.of(sender);
      // Each sender gets one series in each of the watcher's three plots, all in the sender's
      // colour.
      PlotSeries f{.name = name, .colour = c}, z{.name = name, .colour = c}, l{.name = name, .colour = c};
      for (const auto& s : seconds) {
        f.points.emplace_back(s.second, s.framesPerSecond);
        z.points.emplace_back(s.second, s.freezes);
        // Seconds without a lip-sync measurement are left out, so the lip-sync line breaks there.
        if (s.hasLipSync) l.points.emplace_back(s.second, s.lipSyncMs);
      }
      fps.series.push_back(std::move(f));
      freezes.series.push_back(std::move(z));
      lipSync.series.push_back(std::move(l));
    }
    for (Plot* p : {&fps, &freezes, &lipSync}) section.figures.push_back(plotFigure(std::move(*p)));
  }
  for (const auto& t : video.thumbnails()) {
    // Thumbnails with no image are skipped. The rest become picture figures after all the charts.
    if (t.png.empty()) continue;
    section.figures.push_back({.caption = uidText(t.watcher) + " showing " + uidText(t.shown) + " at " +
                                          std::to_string(t.second) + " s",
                               .png = t.png});
  }
  return section;
}

ReportSection whiteboardSection(const WhiteboardSketch& whiteboard) {
  ReportSection section{.title = "Whiteboard",
                        .text =
                            "Each member drew a wave and wrote its uid in its turn; here is every member's "
                            "board at the end of the call, side by side."};
  for (const auto& [uid, svg] : whiteboard.drawBoards())
    section.figures.push_back({.caption = "The board of " + uidText(uid), .svg = svg});
  return section;
}

ReportSection qualitySection(CallRun& run) {
  ReportSection section{.title = "End-of-call quality reports",
                        .text =
                            "The report each member's quality manager assembled when the call ended and "
                            "uploaded to the server, as the server received it."};
  for (const auto& [uid, report] : run.qualityReports())
    section.blocks.emplace_back("Quality report of " + uidText(uid), report.dump(2));
  if (section.blocks.empty()) section.text += " No report reached the server.";
  return section;
}

}  // namespace

Report buildReport(CallRun& run, const std::vector<HeardBy>& heard, const std::string& summary) {
  // Built before any section. Every uid that a series colours by must be one of the scenario's
  // members, or Colours::of throws.
  const Colours colours(run.scenario());
  Report report{.title = "TLKit call lab report", .summary = summary};
  ReportSection scenario{.title = "The scenario",
                         .text =
                             "Run it again with --scenario and this text saved as a file; the same seed "
                             "gives the same call."};
  // The block holds the scenario as JSON, which the section text says can be saved and passed back
  // with --scenario.
  scenario.blocks.emplace_back("scenario.json", scenarioToJson(run.scenario()).dump(2));
  report.sections.push_back(std::move(scenario));
  report.sections.push_back(audioSection(run.series(), colours));
  report.sections.push_back(networkSection(run.series(), colours));
  report.sections.push_back(heardSection(heard, colours));
  // Sections keep this order on the page; video and whiteboard appear only when the run recorded
  // them.
  if (run.video()) report.sections.push_back(videoSection(*run.video(), colours));
  if (run.whiteboard()) report.sections.push_back(whiteboardSection(*run.whiteboard()));
  report.sections.push_back(qualitySection(run));
  return report;
}

}  // namespace tlk::demo
