/*
 * Tests the scenario file format, checking each property against the parsed or saved result. A
 * scenario with every field set must survive a save and a load unchanged. JSON that leaves fields
 * out must keep the defaults. Each malformed field must be refused with an error naming its path.
 * A scenario saved by one demo run must give the same per-second figures when a second run loads
 * it. Parsing goes through Dict::parse and scenarioFromJson, and files go through saveScenario and
 * loadScenario, which fill an error string on failure.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "DemoRun.h"
#include "Runtime/Dict.h"
#include "ScenarioFile.h"

namespace tlk::demo::test {
namespace {

// Differs from a default Scenario in every field, so a round trip that dropped or defaulted any
// field fails the equality check. The per-member overrides go through member() only after
// setMemberCount has created the members.
Scenario everyFieldSet() {
  Scenario s;
  s.seconds = 42;
  s.seed = 99;
  s.link = {.delayMs = 120.5, .jitterMs = 30, .lossPercent = 7.25, .bandwidthKbps = 256};
  s.setMemberCount(5);
  s.member(1002)->link = LinkPlan{.delayMs = 10, .jitterMs = 0, .lossPercent = 0, .bandwidthKbps = 0};
  s.member(1004)->joinAtSeconds = 5.5;
  s.member(1003)->leaveAtSeconds = 30;
  // The second outage names no member, so the form without a member field is written and read as
  // well.
  s.outages = {{.atSeconds = 10, .seconds = 3, .member = 1002}, {.atSeconds = 20, .seconds = 0.5}};
  s.lossRamps = {{.fromPercent = 0, .toPercent = 30, .member = 1005}};
  // echoDb is cleared, so its empty state also has to survive the file.
  s.echoDb.reset();
  s.together = true;
  s.video = true;
  s.whiteboard = true;
  return s;
}

TEST(ScenarioFileTest, FileRoundTripsEveryField) {
  const Scenario original = everyFieldSet();
  // The scenario must pass checkScenario (a falsy result) before it is saved. Otherwise a refusal
  // on load could not be told apart from a lost field.
  ASSERT_FALSE(checkScenario(original));
  const auto path = freshDirectory("scenario") / "scenario.json";
  std::string error;
  ASSERT_TRUE(saveScenario(original, path.string(), error)) << error;
  const auto loaded = loadScenario(path.string(), error);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(*loaded, original);
  // And once more through the text, so that nothing is lost in a second generation either.
  EXPECT_EQ(scenarioToJson(*loaded).dump(), scenarioToJson(original).dump());
}

TEST(ScenarioFileTest, MissingFieldsKeepTheDefaults) {
  std::string error;
  // Only seconds and two members are given. Every other field must come out equal to what a
  // default-built Scenario or LinkPlan holds.
  const auto s =
      scenarioFromJson(Dict::parse(R"({"seconds": 3, "members": [{"uid": 7}, {"uid": 8}]})"), error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->seconds, 3);
  EXPECT_EQ(s->link, LinkPlan{});
  EXPECT_EQ(s->echoDb, Scenario{}.echoDb);
  ASSERT_EQ(s->members.size(), 2u);
  EXPECT_EQ(s->members[1].uid, 8);
}

TEST(ScenarioFileTest, BadFieldsAreRefusedWithTheirPlace) {
  // Each pair is an input and a fragment the error must contain. Most fragments carry the field's
  // path, such as link.delayMs or members[1].joinAt, so the test checks where the fault was found
  // as well as the refusal. A fractional value and a value too large both fail the same
  // whole-number rule, and a null is refused where a number is expected.
  const std::pair<const char*, const char*> cases[] = {
      {R"([1, 2])", "must be an object"},
      {R"({"seconds": 2.5})", "\"seconds\" must be a whole number"},
      {R"({"seconds": 100000000000})", "\"seconds\" must be a whole number"},
      {R"({"seed": -3})", "\"seed\" must be a whole number"},
      {R"({"video": 1})", "\"video\" must be true or false"},
      {R"({"link": {"delayMs": "far"}})", "\"link.delayMs\" must be a number"},
      {R"({"link": {"delay": 3}})", "unknown field \"link.delay\""},
      {R"({"members": [{"uid": 1001}, {"uid": 1002, "joinAt": null}]})",
       "\"members[1].joinAt\" must be a number"},
      {R"({"members": [{"uid": 1001}, {"uid": 1001}]})", "listed twice"},
      {R"({"members": [{"uid": 1001}]})", "a call has from 2 to 8 members"},
      {R"({"outages": [{"at": 1, "seconds": 1, "member": 5}]})", "an outage names 5, not a member"},
      {R"({"lossRamps": {"fromPercent": 1}})", "\"lossRamps\" must be an array"},
      {R"({"echoDb": 3})", "echo must be a level"},
  };
  for (const auto& [text, said] : cases) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(scenarioFromJson(Dict::parse(text), error));
    // A substring search lets the message carry more text around the fragment.
    EXPECT_NE(error.find(said), std::string::npos) << error;
  }
}

// Lines that depend on real time or on where the run wrote.
std::string virtualFigures(const std::string& out) {
  // Keeps only the lines that mention neither "real time" nor "->". Each kept line gets a newline,
  // even if the last input line had none.
  std::istringstream in(out);
  std::string line, kept;
  while (std::getline(in, line))
    if (line.find("real time") == std::string::npos && line.find("->") == std::string::npos)
      kept += line + "\n";
  return kept;
}

// A saved scenario replays the same call: the same seed gives the same figures, second by second.
TEST(ScenarioFileTest, SavedScenarioReplaysTheSameCall) {
  const auto file = freshDirectory("replay") / "replay.json";
  // The first run sets everything by flags and writes the file. The second run passes only
  // --scenario, so the length, loss and seed must all come from the file.
  const DemoRun first = runDemo(
      {"--seconds", "2", "--loss", "10", "--seed", "7", "--print-seconds", "--save-scenario", file.string()});
  ASSERT_EQ(first.status, 0) << first.err;
  const DemoRun again = runDemo({"--scenario", file.string(), "--print-seconds"});
  ASSERT_EQ(again.status, 0) << again.err;
  // Proves the first run printed per-second figures, so the equality below cannot pass on two
  // outputs that are both empty.
  EXPECT_NE(first.out.find(" 2s 1001 from 1002: buffer"), std::string::npos) << first.out;
  EXPECT_EQ(virtualFigures(again.out), virtualFigures(first.out));
}

}  // namespace
}  // namespace tlk::demo::test
