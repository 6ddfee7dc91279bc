// The call lab: members on a simulated network talk (and with --video film and watch each other, with
// --whiteboard draw together) through TLKit clients; the result is a report with plots, report.html.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CallRun.h"
#include "ConsoleOutput.h"
#include "DemoOptions.h"
#include "ReportContent.h"
#include "ScenarioFile.h"

namespace {

constexpr int kBadUsage = 2;
constexpr int kRunFailed = 1;

int usageError(const std::string& message) {
  std::fprintf(stderr, "tlkit-demo: %s\n(tlkit-demo --help lists the options)\n", message.c_str());
  return kBadUsage;
}

// Made and tried before anything runs, so that a long run never ends unable to write its report.
std::optional<std::string> prepareOutput(const std::filesystem::path& out) {
  std::error_code error;
  std::filesystem::create_directories(out, error);
  if (error) return "cannot create the output directory " + out.string() + ": " + error.message();
  const auto probe = out / ".tlkit-demo-write-check";
  const bool writable = bool(std::ofstream(probe) << "ok");
  std::filesystem::remove(probe, error);
  if (!writable) return "cannot write to the output directory " + out.string();
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tlk::demo;
  const auto parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::fputs(optionsHelp(), stdout);
    return 0;
  }
  if (!parsed.options) return usageError(parsed.error);
  const DemoOptions& options = *parsed.options;
  const std::filesystem::path out = options.out;
  if (auto problem = prepareOutput(out)) return usageError(*problem);
  if (options.saveScenarioTo) {
    std::string error;
    if (!saveScenario(options.scenario, *options.saveScenarioTo, error)) return usageError(error);
  }

  CallRun run(options.scenario, out);
  if (auto problem = run.start()) {
    std::fprintf(stderr, "tlkit-demo: %s\n", problem->c_str());
    return kRunFailed;
  }
  const Scenario& scenario = options.scenario;
  std::printf("%zu members in the call; between two members: %.0f ms delay, %.0f ms jitter, %.1f%% loss%s\n",
              scenario.members.size(), scenario.link.delayMs, scenario.link.jitterMs,
              scenario.link.lossPercent,
              scenario.link.bandwidthKbps > 0
                  ? (", " + std::to_string(int(scenario.link.bandwidthKbps)) + " kbit/s links").c_str()
                  : "");
  ProgressLine progress(scenario.seconds);
  for (int second = 1; second <= scenario.seconds; ++second) {
    run.runSecond(second);
    if (options.printSeconds) printSecond(second, run.series());
    progress.update(second);
  }
  progress.done();
  const double realSeconds = progress.realSeconds();
  // Measured before the hang-up, so that the figures cover the call and nothing after it.
  const auto heard = run.measureHeard();
  printHeard(heard);
  printVideo(run);
  run.finish();
  const auto reportPath = out / "report.html";
  std::string summary = summaryText(scenario, heard, realSeconds);
  if (!writeReport(buildReport(run, heard, summary), reportPath)) {
    std::fprintf(stderr, "tlkit-demo: cannot write %s\n", reportPath.c_str());
    return kRunFailed;
  }
  std::printf("\n%sThe report with its plots is %s: open it in any browser (it needs no network).\n",
              summary.c_str(), std::filesystem::absolute(reportPath).c_str());
  return 0;
}
