/*
 * Parses the demo's command line into DemoOptions in two passes. The first pass walks the
 * arguments: it sets boolean flags at once, remembers --scenario, and collects every other "--key
 * value" pair. The second pass loads the scenario file if one was given, then feeds the pairs to
 * Applier. Applier's table maps each key to a checker that parses the value and writes it into the
 * options or their scenario. checkScenario then judges the whole scenario, and options are
 * returned only when every step succeeded.
 */
#include "DemoOptions.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>

#include "NumberText.h"
#include "ScenarioFile.h"

namespace tlk::demo {

namespace {

// These flags take no value; every other option consumes the next argument.
const std::vector<std::string> kFlags{"--together", "--video", "--whiteboard", "--print-seconds"};

// "A:B" or "A:B:C" split at the colons.
std::vector<std::string> fields(const std::string& text) {
  // Starting with one empty field makes "" give one field and "5:" give "5" and an empty second
  // field.
  std::vector<std::string> parts{""};
  for (char c : text) {
    if (c == ':')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

class Applier {
 public:
  // s_ refers to the scenario inside the same options, and error_ to the caller's error text.
  Applier(DemoOptions& options, std::string& error) : o_(options), s_(options.scenario), error_(error) {}

  // False with `error_` set when the value is not acceptable.
  bool apply(const std::string& key, const std::string& value) {
    const auto handler = handlers().find(key);
    if (handler == handlers().end()) {
      error_ = "unknown option " + key;
      return false;
    }
    // Remembered so that fail can prefix the message, as in "--loss: ...".
    current_ = key;
    return handler->second(*this, value);
  }

 private:
  using Handler = std::function<bool(Applier&, const std::string&)>;

  static const std::map<std::string, Handler>& handlers() {
    static const std::map<std::string, Handler> table{
        {"--members", [](Applier& a, const std::string& v) { return a.members(v); }},
        {"--seconds", [](Applier& a, const std::string& v) { return a.setSeconds(v); }},
        {"--loss",
         [](Applier& a, const std::string& v) { return a.finite(v, 0, 100, a.s_.link.lossPercent); }},
        {"--jitter",
         [](Applier& a, const std::string& v) {
           return a.finite(v, 0, Scenario::kMaxJitterMs, a.s_.link.jitterMs);
         }},
        {"--delay",
         [](Applier& a, const std::string& v) {
           return a.finite(v, 0, Scenario::kMaxDelayMs, a.s_.link.delayMs);
         }},
        {"--bandwidth",
         [](Applier& a, const std::string& v) {
           return a.finite(v, 0, Scenario::kMaxBandwidthKbps, a.s_.link.bandwidthKbps);
         }},
        {"--seed", [](Applier& a, const std::string& v) { return a.seed(v); }},
        {"--echo", [](Applier& a, const std::string& v) { return a.echo(v); }},
        {"--outage", [](Applier& a, const std::string& v) { return a.outage(v); }},
        {"--loss-ramp", [](Applier& a, const std::string& v) { return a.lossRamp(v); }},
        {"--join", [](Applier& a, const std::string& v) { return a.membership(v, true); }},
        {"--leave", [](Applier& a, const std::string& v) { return a.membership(v, false); }},
        {"--link", [](Applier& a, const std::string& v) { return a.memberLink(v); }},
        {"--out", [](Applier& a, const std::string& v) { return a.text(v, a.o_.out); }},
        {"--save-scenario",
         [](Applier& a, const std::string& v) { return a.text(v, a.o_.saveScenarioTo.emplace()); }},
    };
    return table;
  }

  bool fail(const std::string& why) {
    error_ = current_ + ": " + why;
    return false;
  }
  // into stays as it was when the value is rejected.
  bool finite(const std::string& text, double min, double max, double& into) {
    std::string why;
    const auto value = finiteNumberIn(text, min, max, why);
    if (!value) return fail(why);
    into = *value;
    return true;
  }
  bool text(const std::string& value, std::string& into) {
    if (value.empty()) return fail("expected a path");
    into = value;
    return true;
  }
  bool members(const std::string& text) {
    std::string why;
    const auto count = wholeNumberIn(text, Scenario::kMinMembers, Scenario::kMaxMembers, why);
    if (!count) return fail(why);
    // Applied before the other options, so memberAt checks uids against the final member list.
    s_.setMemberCount(int(*count));
    return true;
  }
  bool setSeconds(const std::string& text) {
    std::string why;
    const auto seconds = wholeNumberIn(text, 1, Scenario::kMaxSeconds, why);
    if (!seconds) return fail(why);
    s_.seconds = int(*seconds);
    return true;
  }
  bool seed(const std::string& text) {
    std::string why;
    const auto seed = unsignedNumber(text, why);
    if (!seed) return fail(why);
    s_.seed = *seed;
    return true;
  }
  bool echo(const std::string& text) {
    if (text == "off") {
      s_.echoDb.reset();
      return true;
    }
    std::string why;
    // Accepted levels run from kMinEchoDb to 0 dB; "off" clears echoDb instead.
    const auto level = finiteNumberIn(text, Scenario::kMinEchoDb, 0, why);
    if (!level) return fail(why + " (or 'off')");
    s_.echoDb = *level;
    return true;
  }
  // The optional uid at `index` of `parts`; false when it is there and is no member.
  bool memberAt(const std::vector<std::string>& parts, size_t index, std::optional<int64_t>& uid) {
    // A missing field is no error: uid stays empty, meaning every member.
    if (parts.size() <= index) return true;
    std::string why;
    // Uids are whole numbers from 1 up.
    const auto value = wholeNumberIn(parts[index], 1, INT64_MAX, why);
    if (!value) return fail("member " + why);
    if (!s_.member(*value)) return fail(parts[index] + " is not a member of the call");
    uid = *value;
    return true;
  }
  bool outage(const std::string& text) {
    const auto parts = fields(text);
    if (parts.size() < 2 || parts.size() > 3)
      return fail("expected AT:SECONDS or AT:SECONDS:UID, got '" + text + "'");
    OutagePlan plan;
    // "5:2:3" cuts member 3's link for 2 s from 5 s on. The start lies in 0 to the call's length,
    // and the duration is at least 0.001 s.
    if (!finite(parts[0], 0, s_.seconds, plan.atSeconds) ||
        !finite(parts[1], 0.001, s_.seconds, plan.seconds) || !memberAt(parts, 2, plan.member))
      return false;
    s_.outages.push_back(plan);
    return true;
  }
  bool lossRamp(const std::string& text) {
    const auto parts = fields(text);
    if (parts.size() < 2 || parts.size() > 3)
      return fail("expected FROM:TO or FROM:TO:UID, got '" + text + "'");
    LossRampPlan plan;
    if (!finite(parts[0], 0, 100, plan.fromPercent) || !finite(parts[1], 0, 100, plan.toPercent) ||
        !memberAt(parts, 2, plan.member))
      return false;
    s_.lossRamps.push_back(plan);
    return true;
  }
  bool memberLink(const std::string& text) {
    const auto parts = fields(text);
    if (parts.size() < 4 || parts.size() > 5)
      return fail("expected UID:DELAY:JITTER:LOSS or UID:DELAY:JITTER:LOSS:BANDWIDTH, got '" + text + "'");
    std::optional<int64_t> uid;
    LinkPlan link;
    // parts has at least four fields here, so memberAt either sets uid or fails, and *uid below
    // holds a value. Without a fifth field the bandwidth keeps LinkPlan's default, and the whole
    // plan replaces the member's link.
    if (!memberAt(parts, 0, uid) || !finite(parts[1], 0, Scenario::kMaxDelayMs, link.delayMs) ||
        !finite(parts[2], 0, Scenario::kMaxJitterMs, link.jitterMs) ||
        !finite(parts[3], 0, 100, link.lossPercent) ||
        (parts.size() == 5 && !finite(parts[4], 0, Scenario::kMaxBandwidthKbps, link.bandwidthKbps)))
      return false;
    s_.member(*uid)->link = link;
    return true;
  }
  bool membership(const std::string& text, bool join) {
    const auto parts = fields(text);
    // "--join 3:4.5" has member 3 join 4.5 s into the call; the time may not exceed the call's
    // length.
    if (parts.size() != 2) return fail("expected UID:SECONDS, got '" + text + "'");
    std::optional<int64_t> uid;
    double at = 0;
    if (!memberAt(parts, 0, uid) || !finite(parts[1], 0, s_.seconds, at)) return false;
    MemberPlan& plan = *s_.member(*uid);
    if (join)
      plan.joinAtSeconds = at;
    else
      plan.leaveAtSeconds = at;
    return true;
  }

  DemoOptions& o_;
  Scenario& s_;
  std::string& error_;
  std::string current_;
};

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& args) {
  ParsedOptions result;
  DemoOptions options;
  std::vector<std::pair<std::string, std::string>> values;
  std::optional<std::string> scenarioFile;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& key = args[i];
    if (key == "--help" || key == "-h") {
      result.help = true;
      return result;
    }
    if (std::find(kFlags.begin(), kFlags.end(), key) != kFlags.end()) {
      // --print-seconds is the only flag left for the last branch.
      bool& flag = key == "--together"     ? options.scenario.together
                   : key == "--video"      ? options.scenario.video
                   : key == "--whiteboard" ? options.scenario.whiteboard
                                           : options.printSeconds;
      flag = true;
      continue;
    }
    // rfind at position 0 tests whether the argument starts with "--".
    if (key.rfind("--", 0) != 0) {
      result.error = "unexpected argument '" + key + "'";
      return result;
    }
    // An option that takes a value but comes last has nothing to consume.
    if (i + 1 >= args.size()) {
      result.error = key + " needs a value";
      return result;
    }
    // Only the last --scenario given is kept.
    if (key == "--scenario")
      scenarioFile = args[++i];
    else
      values.emplace_back(key, args[++i]);
  }
  if (scenarioFile) {
    // The flags are copied before the file replaces the scenario. They are OR'ed back in, so a
    // flag can turn a setting on but never off.
    const DemoOptions flags = options;
    auto loaded = loadScenario(*scenarioFile, result.error);
    // Returns with whatever loadScenario wrote into result.error.
    if (!loaded) return result;
    // Flags on the command line add to what the file says.
    options.scenario = *loaded;
    options.scenario.together |= flags.scenario.together;
    options.scenario.video |= flags.scenario.video;
    options.scenario.whiteboard |= flags.scenario.whiteboard;
  }
  Applier applier(options, result.error);
  // The members and the length of the call first: the timeline options are checked against them.
  std::stable_partition(values.begin(), values.end(),
                        [](const auto& kv) { return kv.first == "--members" || kv.first == "--seconds"; });
  // The first rejected value ends parsing, with its message in result.error.
  for (const auto& [key, value] : values)
    if (!applier.apply(key, value)) return result;
  if (auto problem = checkScenario(options.scenario)) {
    result.error = *problem;
    return result;
  }
  // Options are filled only after every value and the whole scenario passed.
  result.options = std::move(options);
  return result;
}

const char* optionsHelp() {
  return "TLKit call lab: members call each other over a simulated network in virtual time, through\n"
         "the real call manager and engines; the result is a report with plots, report.html.\n\n"
         "  --members N         members in the call, 2..8 (default 2; more makes a multiparty call)\n"
         "  --seconds S         virtual seconds of call, a whole number 1..600 (default 10)\n"
         "  --loss P            random packet loss between two members, percent 0..100 (default 3)\n"
         "  --jitter MS         delay jitter (standard deviation) between two members, 0..1000 ms (default "
         "15)\n"
         "  --delay MS          one-way delay between two members, 0..5000 ms (default 40)\n"
         "  --bandwidth K       each member's link capacity, kbit/s, 0..1000000; 0 unlimited (default 0)\n"
         "  --outage AT:S[:UID] nothing gets through for S seconds from AT s on (one member's link, or "
         "all);\n"
         "                      may be repeated\n"
         "  --loss-ramp A:B[:UID]  loss moves from A to B percent over the call (one member, or all)\n"
         "  --link UID:D:J:L[:K]  that member's link instead of the common one, given as delay D ms,\n"
         "                      jitter J ms, loss L percent (and capacity K kbit/s); each member's link\n"
         "                      carries half of the delay, jitter and loss between two members\n"
         "  --join UID:AT       that member joins the running call AT seconds in (a multiparty call)\n"
         "  --leave UID:AT      that member hangs up AT seconds in\n"
         "  --seed N            random seed: the same seed and options give the same run (default 1)\n"
         "  --echo DB           loudspeaker heard back by the microphone at DB, -100..0 (default -25;\n"
         "                      'off' for a headset)\n"
         "  --together          everybody talks at once instead of taking turns\n"
         "  --video             a video call: every member's synthetic camera is sent and shown\n"
         "  --whiteboard        every member draws on a shared whiteboard\n"
         "  --scenario FILE     read the scenario from a JSON file (options given too refine it)\n"
         "  --save-scenario FILE  write the scenario that runs as JSON, to repeat it later\n"
         "  --out DIR           where the report and recordings go (default ./tlkit-demo-out)\n"
         "  --print-seconds     also print every member's figures of every second\n"
         "  --help              this text\n";
}

}  // namespace tlk::demo
