/*
 * Holds a call experiment's plan and checks it before it runs. Members are found by uid with a
 * linear search. A member without its own link falls back to the scenario-wide link, and loss
 * ramps then override that link's loss over time. checkScenario walks the plan in a fixed order
 * and returns only the first problem, worded for the user, so each later check may assume the
 * earlier ones passed, for example that seconds is at least 1.
 */
#include "Scenario.h"

#include <algorithm>
#include <cmath>

#include "NumberText.h"

namespace tlk::demo {

void Scenario::setMemberCount(int count) {
  // Built aside and swapped in at the end so that member() below still searches the old list. With
  // members 1001 and 1002, a count of 3 keeps both plans and adds a default 1003, and a count of 1
  // keeps only 1001. A count of zero or less leaves no members.
  std::vector<MemberPlan> plans;
  for (int i = 0; i < count; ++i) {
    const int64_t uid = kFirstUid + i;
    const MemberPlan* kept = member(uid);
    plans.push_back(kept ? *kept : MemberPlan{.uid = uid});
  }
  members = std::move(plans);
}

MemberPlan* Scenario::member(int64_t uid) {
  auto found =
      std::find_if(members.begin(), members.end(), [uid](const MemberPlan& m) { return m.uid == uid; });
  return found == members.end() ? nullptr : &*found;
}

const MemberPlan* Scenario::member(int64_t uid) const {
  // Reuses the non-const lookup, which only reads, and returns the first member with the uid.
  return const_cast<Scenario*>(this)->member(uid);
}

LinkPlan Scenario::linkOf(int64_t uid) const {
  const MemberPlan* plan = member(uid);
  // An unknown uid and a member without its own link both get the scenario's link.
  return plan && plan->link ? *plan->link : link;
}

double Scenario::lossPercentAt(int64_t uid, double second) const {
  double loss = linkOf(uid).lossPercent;
  // The fraction of the call gone by, held to 0..1. With seconds 10, second 5 gives 0.5, so a ramp
  // from 0 to 20 gives 10 percent. Times past the end keep the ramp's last figure.
  const double progress = std::clamp(second / seconds, 0.0, 1.0);
  for (const auto& ramp : lossRamps) {
    // A ramp without a member applies to everyone. A matching ramp replaces the loss rather than
    // adding to it, so when several apply, the last one in the list wins.
    if (ramp.member && *ramp.member != uid) continue;
    loss = ramp.fromPercent + (ramp.toPercent - ramp.fromPercent) * progress;
  }
  return loss;
}

bool Scenario::hasMembershipChanges() const {
  return std::any_of(members.begin(), members.end(),
                     [](const MemberPlan& m) { return m.joinAtSeconds > 0 || m.leaveAtSeconds; });
}

namespace {

std::string uidText(int64_t uid) {
  return std::to_string(uid);
}

std::optional<std::string> checkLink(const LinkPlan& link, const std::string& where) {
  // Reports the first field outside 0..max, with `where` put in front so a member's error names
  // that member. NaN and infinities fail the isfinite test.
  auto bad = [&](const char* what, double value, double max) -> std::optional<std::string> {
    if (std::isfinite(value) && value >= 0 && value <= max) return std::nullopt;
    return where + what + " must be a number " + rangeText(0, max);
  };
  if (auto e = bad("delay", link.delayMs, Scenario::kMaxDelayMs)) return e;
  if (auto e = bad("jitter", link.jitterMs, Scenario::kMaxJitterMs)) return e;
  if (auto e = bad("loss", link.lossPercent, 100)) return e;
  return bad("bandwidth", link.bandwidthKbps, Scenario::kMaxBandwidthKbps);
}

bool within(double value, double min, double max) {
  return std::isfinite(value) && value >= min && value <= max;
}

}  // namespace

std::optional<std::string> checkScenario(const Scenario& s) {
  const int count = int(s.members.size());
  if (count < Scenario::kMinMembers || count > Scenario::kMaxMembers)
    return "a call has " + rangeText(Scenario::kMinMembers, Scenario::kMaxMembers) + " members, not " +
           std::to_string(count);
  if (s.seconds < 1 || s.seconds > Scenario::kMaxSeconds)
    return "the call lasts " + rangeText(1, Scenario::kMaxSeconds) + " seconds";
  if (auto e = checkLink(s.link, "")) return e;
  if (s.echoDb && !within(*s.echoDb, Scenario::kMinEchoDb, 0))
    return "echo must be a level " + rangeText(Scenario::kMinEchoDb, 0) + " dB";
  // Counts the members present from second 0.
  int atStart = 0;
  for (size_t i = 0; i < s.members.size(); ++i) {
    const MemberPlan& m = s.members[i];
    const std::string who = "member " + uidText(m.uid) + ": ";
    if (m.uid < 1) return who + "a uid is a positive whole number";
    // Compares with every earlier member, so the later of two duplicates is the one reported.
    for (size_t j = 0; j < i; ++j)
      if (s.members[j].uid == m.uid) return who + "listed twice";
    if (m.link)
      if (auto e = checkLink(*m.link, who)) return e;
    // Joining must leave at least one second of call. With seconds 10 a member joins at 0..9, and
    // one joining at 3 may leave at 4..10.
    if (!within(m.joinAtSeconds, 0, s.seconds - 1))
      return who + "joins " + rangeText(0, s.seconds - 1) + " seconds into the call";
    if (m.leaveAtSeconds && !within(*m.leaveAtSeconds, m.joinAtSeconds + 1, s.seconds))
      return who + "leaves " + rangeText(m.joinAtSeconds + 1, s.seconds) + " seconds into the call";
    if (m.joinAtSeconds == 0) ++atStart;
  }
  if (atStart < 2) return "at least two members must be in the call from its start";
  for (const auto& o : s.outages) {
    if (!within(o.atSeconds, 0, s.seconds) || !within(o.seconds, 0, s.seconds) || o.seconds == 0)
      return "an outage starts " + rangeText(0, s.seconds) + " s into the call and lasts up to " +
             std::to_string(s.seconds) + " s";
    // A named member must be in the member list; the lookup is by uid, so list order does not
    // matter.
    if (o.member && !s.member(*o.member)) return "an outage names " + uidText(*o.member) + ", not a member";
  }
  for (const auto& r : s.lossRamps) {
    if (!within(r.fromPercent, 0, 100) || !within(r.toPercent, 0, 100))
      return "a loss ramp goes between percentages " + rangeText(0, 100);
    if (r.member && !s.member(*r.member)) return "a loss ramp names " + uidText(*r.member) + ", not a member";
  }
  return std::nullopt;
}

}  // namespace tlk::demo
