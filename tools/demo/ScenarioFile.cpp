/*
 * Turns a Scenario into a JSON value and back, and reads and writes it as a file. Reading goes
 * through one FieldReader per JSON object, and all of them share a single error string by
 * reference. The first problem is kept, and once it is set every later read finds nothing and
 * changes nothing, so parsing can run to the end without a check after each step. A field left out
 * keeps the Scenario's default. Only after the whole object is read does checkScenario judge
 * ranges and references, so a type error is always reported before a range error.
 */
#include "ScenarioFile.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "Runtime/Dict.h"

namespace tlk::demo {

namespace {

Dict linkToJson(const LinkPlan& link) {
  return Dict{{"delayMs", link.delayMs},
              {"jitterMs", link.jitterMs},
              {"lossPercent", link.lossPercent},
              {"bandwidthKbps", link.bandwidthKbps}};
}

// Reads one object's fields, refusing unknown keys and ill-typed values.
class FieldReader {
 public:
  // `where` is the path prefix, such as "members[2].link.", put before each key in messages.
  FieldReader(const Dict& object, std::string where, std::string& error)
      : object_(object), where_(std::move(where)), error_(error) {
    // A non-object gives an error with an empty key, e.g. "\"members[0].\" must be an object".
    if (!object_.is_object()) fail("", "an object");
  }
  // ok() means the shared string is still empty, which is why the string must start empty.
  bool ok() const { return error_.empty(); }

  void number(const char* key, double& into) {
    if (const Dict* v = find(key)) {
      // An existing value is left as it was when the key is absent.
      if (v->is_number() && std::isfinite(v->get<double>()))
        into = v->get<double>();
      else
        fail(key, "a number");
    }
  }
  void optionalNumber(const char* key, std::optional<double>& into) {
    if (const Dict* v = find(key)) {
      // null clears the value, which is what scenarioToJson writes for an echoDb of none.
      if (v->is_null()) {
        into.reset();
      } else {
        double value = 0;
        number(key, value);
        into = value;
      }
    }
  }
  template <typename Int>
  void whole(const char* key, Int& into) {
    if (const Dict* v = find(key)) {
      std::optional<Int> value;
      // A value stored as unsigned is checked against the target's maximum, so 3000000000 fails
      // for the int seconds but fits the uint64_t seed.
      if (v->is_number_unsigned()) {
        if (v->get<uint64_t>() <= uint64_t(std::numeric_limits<Int>::max())) value = Int(v->get<uint64_t>());
      } else if (v->is_number_integer() && std::is_signed_v<Int>) {
        const int64_t i = v->get<int64_t>();
        if (i >= int64_t(std::numeric_limits<Int>::min()) && i <= int64_t(std::numeric_limits<Int>::max()))
          value = Int(i);
      }
      if (value)
        into = *value;
      else
        fail(key, "a whole number");
    }
  }
  // Used for member references, where null means every member.
  void optionalWhole(const char* key, std::optional<int64_t>& into) {
    if (const Dict* v = find(key)) {
      if (v->is_null()) {
        into.reset();
      } else {
        int64_t value = 0;
        whole(key, value);
        into = value;
      }
    }
  }
  void flag(const char* key, bool& into) {
    if (const Dict* v = find(key)) {
      if (v->is_boolean())
        into = v->get<bool>();
      else
        fail(key, "true or false");
    }
  }
  // The array's objects, each read by `read` with its place in the text.
  template <typename Read>
  void array(const char* key, Read read) {
    if (const Dict* v = find(key)) {
      if (!v->is_array()) return fail(key, "an array");
      // Stops at the first failing item. Each item's path carries its index, e.g. "outages[1].".
      for (size_t i = 0; i < v->size() && ok(); ++i)
        read((*v)[i], where_ + key + "[" + std::to_string(i) + "].");
    }
  }
  const Dict* object(const char* key) { return find(key); }
  // Called before the reads, so an unknown key is reported ahead of an ill-typed known one. Only
  // the first unknown key is kept.
  void refuseUnknown(std::initializer_list<const char*> known) {
    if (!object_.is_object()) return;
    for (const auto& item : object_.items()) {
      const std::string& key = item.key();
      if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; }) && ok())
        error_ = "unknown field \"" + where_ + key + "\"";
    }
  }

 private:
  const Dict* find(const char* key) {
    // Once any reader sharing the string has failed, every lookup comes back empty.
    if (!ok() || !object_.is_object()) return nullptr;
    auto found = object_.find(key);
    return found == object_.end() ? nullptr : &*found;
  }
  void fail(const std::string& key, const char* expected) {
    // Keeps the first message only; later failures are dropped.
    if (ok()) error_ = "\"" + where_ + key + "\" must be " + expected;
  }

  const Dict& object_;
  std::string where_;
  std::string& error_;
};

void readLink(const Dict& json, const std::string& where, LinkPlan& link, std::string& error) {
  // Link fields left out keep what `link` already holds.
  FieldReader r(json, where, error);
  r.refuseUnknown({"delayMs", "jitterMs", "lossPercent", "bandwidthKbps"});
  r.number("delayMs", link.delayMs);
  r.number("jitterMs", link.jitterMs);
  r.number("lossPercent", link.lossPercent);
  r.number("bandwidthKbps", link.bandwidthKbps);
}

}  // namespace

Dict scenarioToJson(const Scenario& s) {
  Dict members = Dict::array();
  for (const auto& m : s.members) {
    Dict member{{"uid", m.uid}};
    // An absent link, a join at 0 and no leave time are left out, matching the defaults the reader
    // restores.
    if (m.link) member["link"] = linkToJson(*m.link);
    if (m.joinAtSeconds > 0) member["joinAt"] = m.joinAtSeconds;
    if (m.leaveAtSeconds) member["leaveAt"] = *m.leaveAtSeconds;
    members.push_back(std::move(member));
  }
  // null stands for every member and is read back as no member by optionalWhole.
  auto memberOrAll = [](const std::optional<int64_t>& uid) { return uid ? Dict(*uid) : Dict(nullptr); };
  Dict outages = Dict::array();
  for (const auto& o : s.outages)
    outages.push_back({{"at", o.atSeconds}, {"seconds", o.seconds}, {"member", memberOrAll(o.member)}});
  Dict ramps = Dict::array();
  for (const auto& r : s.lossRamps)
    ramps.push_back(
        {{"fromPercent", r.fromPercent}, {"toPercent", r.toPercent}, {"member", memberOrAll(r.member)}});
  return Dict{{"seconds", s.seconds},
              {"seed", s.seed},
              {"link", linkToJson(s.link)},
              {"members", std::move(members)},
              {"outages", std::move(outages)},
              {"lossRamps", std::move(ramps)},
              {"echoDb", s.echoDb ? Dict(*s.echoDb) : Dict(nullptr)},
              {"together", s.together},
              {"video", s.video},
              {"whiteboard", s.whiteboard}};
}

std::optional<Scenario> scenarioFromJson(const Dict& json, std::string& error) {
  // Cleared because every reader treats a non-empty string as an earlier failure and would read
  // nothing.
  error.clear();
  Scenario s;
  FieldReader r(json, "", error);
  r.refuseUnknown({"seconds", "seed", "link", "members", "outages", "lossRamps", "echoDb", "together",
                   "video", "whiteboard"});
  r.whole("seconds", s.seconds);
  r.whole("seed", s.seed);
  // The link is read by its own reader into s.link, and its errors land in the same string.
  if (const Dict* link = r.object("link")) readLink(*link, "link.", s.link, error);
  // A given members list replaces the two default members instead of adding to them; if the key is
  // left out, the defaults stay. An empty list leaves no members and then fails checkScenario.
  if (r.ok() && r.object("members")) s.members.clear();
  r.array("members", [&](const Dict& item, const std::string& where) {
    MemberPlan m;
    FieldReader mr(item, where, error);
    mr.refuseUnknown({"uid", "link", "joinAt", "leaveAt"});
    mr.whole("uid", m.uid);
    // emplace starts the member's link from LinkPlan defaults, not from the scenario's link, so a
    // field left out there takes the LinkPlan default.
    if (const Dict* link = mr.object("link")) readLink(*link, where + "link.", m.link.emplace(), error);
    mr.number("joinAt", m.joinAtSeconds);
    mr.optionalNumber("leaveAt", m.leaveAtSeconds);
    s.members.push_back(m);
  });
  r.array("outages", [&](const Dict& item, const std::string& where) {
    OutagePlan o;
    FieldReader orr(item, where, error);
    orr.refuseUnknown({"at", "seconds", "member"});
    orr.number("at", o.atSeconds);
    orr.number("seconds", o.seconds);
    orr.optionalWhole("member", o.member);
    s.outages.push_back(o);
  });
  r.array("lossRamps", [&](const Dict& item, const std::string& where) {
    LossRampPlan ramp;
    FieldReader rr(item, where, error);
    rr.refuseUnknown({"fromPercent", "toPercent", "member"});
    rr.number("fromPercent", ramp.fromPercent);
    rr.number("toPercent", ramp.toPercent);
    rr.optionalWhole("member", ramp.member);
    s.lossRamps.push_back(ramp);
  });
  r.optionalNumber("echoDb", s.echoDb);
  r.flag("together", s.together);
  r.flag("video", s.video);
  r.flag("whiteboard", s.whiteboard);
  // Range checks run only on a scenario whose fields all had the right types.
  if (!error.empty()) return std::nullopt;
  if (auto problem = checkScenario(s)) {
    error = *problem;
    return std::nullopt;
  }
  return s;
}

std::optional<Scenario> loadScenario(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the scenario file " + path;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  const Dict json = Dict::parse(text.str(), nullptr, false);
  if (json.is_discarded()) {
    error = "the scenario file " + path + " is not valid JSON";
    return std::nullopt;
  }
  auto scenario = scenarioFromJson(json, error);
  // Messages from scenarioFromJson get the path in front, e.g. "the scenario file x.json: unknown
  // field \"link.foo\"".
  if (!scenario) error = "the scenario file " + path + ": " + error;
  return scenario;
}

bool saveScenario(const Scenario& scenario, const std::string& path, std::string& error) {
  std::ofstream out(path);
  out << scenarioToJson(scenario).dump(2) << "\n";
  // A file that failed to open leaves the stream failed, so this check catches that case too.
  if (!out.flush()) {
    error = "cannot write the scenario file " + path;
    return false;
  }
  return true;
}

}  // namespace tlk::demo
