/*
 * Checks how the demo program handles its command line and scenario files. Bad arguments are
 * refused with exit status 2, an explanatory error and no output. --help succeeds and lists the
 * options. A full set of timeline options parses into the expected scenario whatever their order.
 * The refusal cases run the real program through runDemo, while the order case calls parseOptions
 * directly and inspects the Scenario it builds.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "DemoOptions.h"
#include "DemoRun.h"

namespace tlk::demo::test {
namespace {

// Each case is refused before anything runs: exit status 2, and the error names the problem.
TEST(DemoOptionsTest, BadInputFailsWithStatusTwoAndSaysWhy) {
  // Each call gets its own numbered directory for the scenario files written below.
  const auto dir = freshDirectory("options");
  const auto notADirectory = dir / "file";
  // A plain file, so that the --out case below asks for a directory beneath a file, which cannot
  // be created.
  std::ofstream(notADirectory) << "x";
  const auto malformed = dir / "malformed.json";
  // Cut off after the comma, so the file is not valid JSON.
  std::ofstream(malformed) << "{\"seconds\": 5,";
  const auto wrongType = dir / "wrong-type.json";
  std::ofstream(wrongType) << R"({"seconds": "ten"})";
  const auto unknownKey = dir / "unknown.json";
  std::ofstream(unknownKey) << R"({"secnds": 5})";
  const auto badMember = dir / "bad-member.json";
  // The first member is valid and only 1002's loss of 250 is outside 0 to 100, so the error has to
  // name that member.
  std::ofstream(badMember) << R"({"members": [{"uid": 1001}, {"uid": 1002, "link": {"lossPercent": 250}}]})";

  struct Case {
    std::vector<std::string> args;
    std::string said;  // part of the error
  };
  // Several cases only check that the option's name appears in the error. As these cases expect,
  // without --members only 1001 and 1002 are in the call, so joining 1002 late would leave a
  // single member at the start.
  const Case cases[] = {
      {{"--members", "3abc"}, "--members: expected a whole number from 2 to 8, got '3abc'"},
      {{"--members", "2.9"}, "--members: expected a whole number"},
      {{"--members", "1"}, "--members"},
      {{"--members", "9"}, "--members"},
      {{"--members", " 3"}, "--members"},
      {{"--members", "+3"}, "--members"},
      {{"--members"}, "--members needs a value"},
      {{"--seconds", "nan"}, "--seconds: expected a whole number from 1 to 600, got 'nan'"},
      {{"--seconds", "2.5"}, "--seconds"},
      {{"--seconds", "0"}, "--seconds"},
      {{"--seconds", "99999999999999999999"}, "--seconds"},
      {{"--loss", "nan"}, "--loss: expected a number from 0 to 100, got 'nan'"},
      {{"--loss", "101"}, "--loss"},
      {{"--loss", "-1"}, "--loss"},
      {{"--loss", "5%"}, "--loss"},
      {{"--jitter", "1e300"}, "--jitter: expected a number from 0 to 1000, got '1e300'"},
      {{"--delay", "inf"}, "--delay: expected a number from 0 to 5000, got 'inf'"},
      {{"--delay", "-5"}, "--delay"},
      {{"--bandwidth", "fast"}, "--bandwidth"},
      {{"--seed", "-1"}, "--seed"},
      {{"--seed", "1.5"}, "--seed"},
      {{"--echo", "5"}, "--echo"},
      {{"--echo", "loud"}, "(or 'off')"},
      {{"--outage", "3"}, "--outage: expected AT:SECONDS"},
      {{"--outage", "3:0"}, "--outage"},
      {{"--outage", "11:2"}, "--outage"},
      {{"--outage", "3:nan"}, "--outage"},
      {{"--outage", "3:1:999"}, "999 is not a member of the call"},
      {{"--loss-ramp", "0:200"}, "--loss-ramp"},
      {{"--loss-ramp", "0"}, "--loss-ramp: expected FROM:TO"},
      {{"--join", "1003:5"}, "1003 is not a member"},
      {{"--link", "1002:40:10"}, "--link: expected UID:DELAY:JITTER:LOSS"},
      {{"--link", "1002:40:10:nan"}, "--link: expected a number from 0 to 100, got 'nan'"},
      {{"--link", "1009:40:10:1"}, "1009 is not a member"},
      {{"--join", "1002:5"}, "at least two members must be in the call from its start"},
      {{"--members", "3", "--leave", "1003:0.5"}, "member 1003: leaves"},
      {{"--members", "3", "--join", "1003:10"}, "member 1003: joins"},
      {{"--bogus", "1"}, "unknown option --bogus"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"--scenario", (dir / "missing.json").string()}, "cannot read the scenario file"},
      {{"--scenario", malformed.string()}, "is not valid JSON"},
      {{"--scenario", wrongType.string()}, "\"seconds\" must be a whole number"},
      {{"--scenario", unknownKey.string()}, "unknown field \"secnds\""},
      {{"--scenario", badMember.string()}, "member 1002: loss must be a number from 0 to 100"},
      {{"--out", (notADirectory / "report").string()}, "cannot create the output directory"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    // The arguments, joined by spaces, label any failure with the case that broke.
    SCOPED_TRACE(line);
    const DemoRun run = runDemo(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");  // nothing ran
  }
}

TEST(DemoOptionsTest, HelpListsTheOptionsAndSucceeds) {
  const DemoRun run = runDemo({"--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* option :
       {"--members", "--outage", "--loss-ramp", "--join", "--leave", "--scenario", "--seed"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

// --join, --leave, --outage, --loss-ramp and --link name 1003 and 1004 before --members 4 makes
// them members. Membership must therefore be checked only after every option is read; the error
// cases show such uids are refused otherwise.
TEST(DemoOptionsTest, TimelineOptionsBuildTheScenarioWhateverTheirOrder) {
  // clang-format off
  const auto parsed = parseOptions({"--join", "1004:3", "--leave", "1002:6.5", "--outage", "2:1.5:1003",
                                    "--outage", "8:1", "--loss-ramp", "0:20:1004", "--link", "1003:200:50:5:512",
                                    "--members", "4", "--seconds", "12", "--loss", "2.5", "--echo", "off",
                                    "--video", "--seed", "18446744073709551615"});
  // clang-format on
  ASSERT_TRUE(parsed.options) << parsed.error;
  const Scenario& s = parsed.options->scenario;
  EXPECT_EQ(s.members.size(), 4u);
  EXPECT_EQ(s.member(1004)->joinAtSeconds, 3);
  EXPECT_EQ(s.member(1002)->leaveAtSeconds, 6.5);
  ASSERT_EQ(s.outages.size(), 2u);
  // Outages keep the order given. The second names no member, so it is compared against
  // OutagePlan's default member.
  EXPECT_EQ(s.outages[0], (OutagePlan{.atSeconds = 2, .seconds = 1.5, .member = 1003}));
  EXPECT_EQ(s.outages[1], (OutagePlan{.atSeconds = 8, .seconds = 1}));
  EXPECT_EQ(s.linkOf(1003),
            (LinkPlan{.delayMs = 200, .jitterMs = 50, .lossPercent = 5, .bandwidthKbps = 512}));
  // 1001 was given no --link, so it keeps a delay of 40 ms.
  EXPECT_EQ(s.linkOf(1001).delayMs, 40);
  EXPECT_EQ(s.seconds, 12);
  EXPECT_FALSE(s.echoDb);
  EXPECT_TRUE(s.video);
  // The largest 64-bit unsigned value, 2^64 − 1, must be accepted whole.
  EXPECT_EQ(s.seed, 18446744073709551615ull);
  EXPECT_TRUE(s.hasMembershipChanges());
  // The ramp moves 1004's loss from 0 % at the start to 20 % at the end; the others keep 2.5 %.
  EXPECT_DOUBLE_EQ(s.lossPercentAt(1004, 0), 0);
  // Linear in time over the 12 seconds: at 6 s, half way, 0 + 20 × 6 / 12 = 10.
  EXPECT_DOUBLE_EQ(s.lossPercentAt(1004, 6), 10);
  EXPECT_DOUBLE_EQ(s.lossPercentAt(1004, 12), 20);
  EXPECT_DOUBLE_EQ(s.lossPercentAt(1001, 6), 2.5);
}

}  // namespace
}  // namespace tlk::demo::test
