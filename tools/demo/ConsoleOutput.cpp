/*
 * Text output of the demo: each second's figures from the call series, what members heard and saw
 * after the call, a progress line, and the closing summary paragraph. The figures go to standard
 * output. ProgressLine writes to standard error, where on a terminal it redraws itself with
 * carriage returns without mixing into the figures.
 */
#include "ConsoleOutput.h"

#include <unistd.h>

#include <cstdio>

#include "VideoRecording.h"

namespace tlk::demo {

void printSecond(int second, const CallSeries& series) {
  for (const auto& [uid, seconds] : series.members) {
    // Only members sampled in this very second are printed; a member not in the call has no entry
    // for it.
    if (seconds.empty() || seconds.back().second != second) continue;
    const MemberSecond& s = seconds.back();
    // The uids are cast to long long to match %lld whatever type int64_t is.
    std::printf("%3ds %lld: rtt %d ms, in %.1f kbit/s, out %.1f kbit/s, quality %d, level %d\n", second,
                (long long)uid, s.rttMs, s.inKbps, s.outKbps, s.networkQuality, s.level);
    for (const auto& r : s.remotes)
      std::printf(
          "%3ds %lld from %lld: buffer %d ms, holds %d ms, loss %.1f%% before repair, %.1f%% after, level "
          "%d\n",
          second, (long long)uid, (long long)r.from, r.targetMs, r.fillMs, r.lossBeforePercent,
          r.lossAfterPercent, r.level);
  }
}

void printHeard(const std::vector<HeardBy>& heard) {
  std::printf("\nWhat each member heard (mouth-to-ear delay and correlation per speaker; SNR of the mix):\n");
  for (const auto& by : heard) {
    std::printf("  %lld -> %s:", (long long)by.listener, by.wav.c_str());
    for (const auto& from : by.speakers) {
      if (from.spoke)
        std::printf(" from %lld %d ms (r=%.2f)", (long long)from.speaker, from.delayMs, from.correlation);
      else
        std::printf(" from %lld: nothing said yet", (long long)from.speaker);
    }
    if (by.snrDb) std::printf("; SNR %.1f dB", *by.snrDb);
    std::printf("\n");
  }
}

void printVideo(CallRun& run) {
  VideoRecording* video = run.video();
  if (!video) return;
  std::printf("\nWhat each member saw (per remote member; lip sync: picture behind sound):\n");
  for (const auto& watcher : run.lab().members()) {
    std::printf("  %lld -> %s\n", (long long)watcher->uid(), video->stripPath(watcher->uid()).c_str());
    for (const auto& sender : run.lab().members()) {
      if (sender == watcher) continue;
      // Figures are per watcher and sender pair; a member is never shown its own video.
      const auto s = video->stats(watcher->uid(), sender->uid());
      std::printf(
          "     from %lld: %5.1f fps, %6.0f kbit/s, %dx%d, %d freezes, delay %lld ms, lip sync %+d ms%s\n",
          (long long)sender->uid(), s.framesPerSecond, s.kbps, s.width, s.height, s.freezes,
          (long long)s.medianDelayMs, s.medianAvOffsetMs, s.inOrder ? "" : ", OUT OF ORDER");
    }
  }
}

ProgressLine::ProgressLine(int seconds)
    : seconds_(seconds), terminal_(isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}

double ProgressLine::realSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressLine::update(int second) {
  // Off a terminal only seconds 10, 20, 30 and so on are printed. On a terminal every second
  // overwrites the line, and trailing spaces cover the end of a longer earlier line.
  if (!terminal_ && second % 10 != 0) return;
  const double real = realSeconds();
  std::fprintf(stderr, "%s%d of %d virtual seconds, %.1f× real time%s", terminal_ ? "\r" : "", second,
               seconds_, real > 0 ? second / real : 0.0, terminal_ ? "   " : "\n");
  std::fflush(stderr);
}

void ProgressLine::done() {
  // Ends the redrawn line so later output starts on a line of its own.
  if (terminal_) std::fprintf(stderr, "\n");
}

std::string summaryText(const Scenario& scenario, const std::vector<HeardBy>& heard, double realSeconds) {
  // snprintf cuts anything longer than the 512-byte buffer rather than writing past it.
  char text[512];
  double delaySum = 0, correlationSum = 0;
  int pairs = 0;
  for (const auto& by : heard) {
    for (const auto& from : by.speakers) {
      // Only pairs in which the speaker said something count: delays of 200 and 300 ms average to
      // 250 ms.
      if (!from.spoke) continue;
      delaySum += from.delayMs;
      correlationSum += from.correlation;
      ++pairs;
    }
  }
  std::snprintf(
      text, sizeof text,
      "%zu members were in %s%s call of %d virtual seconds (%.0f ms delay, %.0f ms jitter, %.1f%% loss "
      "between two members%s%s), run in %.1f s of real time (%.1f× real-time speed). ",
      scenario.members.size(), scenario.video ? "a video" : "an audio",
      scenario.whiteboard ? " and whiteboard" : "", scenario.seconds, scenario.link.delayMs,
      scenario.link.jitterMs, scenario.link.lossPercent, scenario.outages.empty() ? "" : ", with outages",
      scenario.lossRamps.empty() ? "" : ", loss ramps", realSeconds,
      realSeconds > 0 ? scenario.seconds / realSeconds : 0.0);
  std::string summary = text;
  // The sentence about hearing is left out when nobody spoke.
  if (pairs > 0) {
    std::snprintf(text, sizeof text,
                  "On average a member heard another %.0f ms after it spoke, with a correlation of %.2f. ",
                  delaySum / pairs, correlationSum / pairs);
    summary += text;
  }
  return summary;
}

}  // namespace tlk::demo
