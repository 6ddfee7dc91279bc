#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::demo {

// The network between two members, end to end (each member's own link carries half of it).
struct LinkPlan {
  double delayMs = 40;
  double jitterMs = 15;  // standard deviation
  double lossPercent = 3;
  double bandwidthKbps = 0;  // 0: unlimited
  friend bool operator==(const LinkPlan&, const LinkPlan&) = default;
};

struct MemberPlan {
  int64_t uid = 0;
  std::optional<LinkPlan> link;  // none: the scenario's link
  double joinAtSeconds = 0;      // later than 0: joins the running call then
  std::optional<double> leaveAtSeconds;
  friend bool operator==(const MemberPlan&, const MemberPlan&) = default;
};

// Nothing gets through a member's link (both directions) for a while; no member: every link.
struct OutagePlan {
  double atSeconds = 0;
  double seconds = 0;
  std::optional<int64_t> member;
  friend bool operator==(const OutagePlan&, const OutagePlan&) = default;
};

// Loss moving in a straight line from one figure at the start of the call to another at its end.
struct LossRampPlan {
  double fromPercent = 0;
  double toPercent = 0;
  std::optional<int64_t> member;
  friend bool operator==(const LossRampPlan&, const LossRampPlan&) = default;
};

// One experiment, repeatable: the same scenario gives the same run.
struct Scenario {
  // The ranges the command line and scenario files are held to.
  static constexpr int kMinMembers = 2, kMaxMembers = 8;
  static constexpr int kMaxSeconds = 600;
  static constexpr double kMaxDelayMs = 5000, kMaxJitterMs = 1000, kMaxBandwidthKbps = 1'000'000;
  static constexpr double kMinEchoDb = -100;
  static constexpr int64_t kFirstUid = 1001;

  int seconds = 10;
  uint64_t seed = 1;
  LinkPlan link;
  std::vector<MemberPlan> members{{.uid = kFirstUid}, {.uid = kFirstUid + 1}};
  std::vector<OutagePlan> outages;
  std::vector<LossRampPlan> lossRamps;
  // The loudspeaker heard back by the microphone at this level; none for a headset.
  std::optional<double> echoDb = -25;
  bool together = false;
  bool video = false;
  bool whiteboard = false;

  // Members 1001, 1002, ... keeping the plans of those that remain.
  void setMemberCount(int count);
  MemberPlan* member(int64_t uid);
  const MemberPlan* member(int64_t uid) const;
  LinkPlan linkOf(int64_t uid) const;
  // Loss of the member's link at `second` with every ramp that applies to it.
  double lossPercentAt(int64_t uid, double second) const;
  // Whether members come or go during the call, which makes it a multiparty call.
  bool hasMembershipChanges() const;

  friend bool operator==(const Scenario&, const Scenario&) = default;
};

// What is wrong with the scenario, in words for the user; none when it can run.
std::optional<std::string> checkScenario(const Scenario& scenario);

}  // namespace tlk::demo
