/*
 * Checks TLKCheckCustomSignalLost, which does two jobs for custom signals. It keeps the sequence
 * numbers of the last 200 arrivals, and lostedCSSeqIds answers with the numbers missing between
 * them, each at most twice and at most 200 per answer. It also keeps a list of missed signal
 * uuids. Each uuid is dropped when its signal arrives, or else reported after more than five
 * seconds by posting TLKCustomSignalLostNotification with the uuid in userInfo. clear resets both
 * parts for the next call.
 */
#include "Call/TLKCheckCustomSignalLost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Call/TLKCallConstants.h"
#include "Runtime/Dict.h"
#include "Runtime/SimRuntime.h"
#include "Support/LogCapture.h"

namespace tlk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TLKCheckCustomSignalLostTest : public ::testing::Test {
 protected:
  TLKCheckCustomSignalLostTest() {
    // Every lost notification must name the checker as its object; the uuid is recorded, or
    // "(missing)" if userInfo lacks it.
    notifications.addObserver(TLKCustomSignalLostNotification, nullptr, [this](const Notification& n) {
      EXPECT_EQ(n.object, &checker);
      lostUUIDs.push_back(dict::getString(n.userInfo, TLKCustomSignalUUIDKey).value_or("(missing)"));
    });
  }

  void keep(std::initializer_list<int64_t> seqIds) {
    for (int64_t id : seqIds) checker.addReceiveCSSeqId(id);
  }
  static std::vector<int64_t> range(int64_t from, int64_t to) {  // [from, to]
    std::vector<int64_t> r;
    for (int64_t n = from; n <= to; ++n) r.push_back(n);
    return r;
  }

  SimRuntime rt;
  TLKLogger logger{&rt.clock()};
  test::LogCapture log{logger};
  NotificationCenter notifications;
  TLKCheckCustomSignalLost checker{rt.clock(), logger, notifications};
  std::vector<std::string> lostUUIDs;
};

TEST_F(TLKCheckCustomSignalLostTest, MissingNumbersLieStrictlyBetweenKeptOnes) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
  // Only numbers strictly between kept ones count; duplicates, order and negative numbers make no
  // difference. A gap is asked for only if it holds at most 200 numbers: 0 and 201 leave 200
  // missing and all are listed, while 0 and 202 leave 201 and none are. The int64 extremes still
  // give the right answer.
  const struct {
    std::vector<int64_t> kept;
    std::vector<int64_t> missing;
  } cases[] = {
      {{}, {}},
      {{5}, {}},
      {{3, 7, 5}, {4, 6}},
      {{1, 2, 3}, {}},
      {{5, 5, 7}, {6}},
      {{10, 1}, range(2, 9)},
      {{-3, -1}, {-2}},
      {{0, 201}, range(1, 200)},  // a gap as wide as the window is still asked for
      // A peer's far-off number is no loss to ask for; neither walks billions of numbers.
      {{0, 202}, {}},
      {{0, 5, 1'000'000'000'000, 1'000'000'000'002}, {1, 2, 3, 4, 1'000'000'000'001}},
      {{kMin, kMax}, {}},
      {{kMax - 2, kMax}, {kMax - 1}},
  };
  for (const auto& c : cases) {
    // Each row uses a fresh checker, since request counts would otherwise carry over between rows.
    TLKCheckCustomSignalLost fresh(rt.clock(), logger, notifications);
    for (int64_t id : c.kept) fresh.addReceiveCSSeqId(id);
    EXPECT_EQ(fresh.lostedCSSeqIds(), c.missing) << Dict(c.kept).dump();
  }
}

TEST_F(TLKCheckCustomSignalLostTest, EachGapIsRequestedAtMostTwiceAndLogged) {
  keep({3, 7, 5});
  EXPECT_THAT(checker.lostedCSSeqIds(), ElementsAre(4, 6));
  EXPECT_THAT(checker.lostedCSSeqIds(), ElementsAre(4, 6));
  // The third request finds both numbers used up; each request that lists numbers also logs them.
  EXPECT_THAT(checker.lostedCSSeqIds(), IsEmpty());
  EXPECT_THAT(log.texts(TLKLogLevelWarning),
              ElementsAre("request lost cseqids:[4,6]", "request lost cseqids:[4,6]"));

  keep({9});  // a new gap is asked for on its own
  EXPECT_THAT(checker.lostedCSSeqIds(), ElementsAre(8));
}

TEST_F(TLKCheckCustomSignalLostTest, AnswerHoldsAtMost200AndCountsOnlyWhatItHolds) {
  keep({0, 150, 300, 450});  // 447 missing numbers
  // 1 to 149 plus 151 to 201 makes 200 numbers, the cap, and the same 200 come back twice.
  std::vector<int64_t> first = range(1, 149);
  for (int64_t n : range(151, 201)) first.push_back(n);
  EXPECT_EQ(checker.lostedCSSeqIds(), first);
  EXPECT_EQ(checker.lostedCSSeqIds(), first);
  const auto third = checker.lostedCSSeqIds();
  ASSERT_EQ(third.size(), 200u);
  // Numbers left out of an answer were not counted, so the third answer starts at 202, the first
  // not yet asked for, and runs over 202 to 299 and 301 to 402.
  EXPECT_EQ(third.front(), 202);
}

TEST_F(TLKCheckCustomSignalLostTest, OnlyTheLast200ArrivalsAreKept) {
  checker.addReceiveCSSeqId(0);
  for (int64_t n = 2; n <= 200; ++n) checker.addReceiveCSSeqId(n);  // 200 kept, 1 missing
  EXPECT_THAT(checker.lostedCSSeqIds(), ElementsAre(1));

  checker.addReceiveCSSeqId(201);  // the 201st arrival drops the oldest, 0
  // With 0 gone the lowest kept number is 2, so 1 no longer lies between kept numbers.
  EXPECT_THAT(checker.lostedCSSeqIds(), IsEmpty());
}

TEST_F(TLKCheckCustomSignalLostTest, ClearForgetsKeptNumbersRequestCountsAndMissedUuids) {
  keep({3, 5});
  checker.lostedCSSeqIds();
  checker.lostedCSSeqIds();
  checker.addUUID("u1");
  checker.clear();

  EXPECT_THAT(checker.lostedCSSeqIds(), IsEmpty());
  EXPECT_FALSE(checker.checkNeedSendSyncSignal());
  keep({3, 5});  // the next call's numbers are asked for afresh
  EXPECT_THAT(checker.lostedCSSeqIds(), ElementsAre(4));
}

TEST_F(TLKCheckCustomSignalLostTest, MissedUuidsTimeOutAfterFiveSecondsOldestFirst) {
  // a is added at 0, b at 1000 and c at 4000 of simulated time. At 6500 a and b are older than
  // five seconds and are posted oldest first, while c still keeps a sync needed.
  checker.addUUID("a");
  rt.advance(1000);
  checker.addUUID("b");
  rt.advance(3000);
  checker.addUUID("c");
  rt.runUntil(6500);

  EXPECT_TRUE(checker.checkNeedSendSyncSignal());
  EXPECT_THAT(lostUUIDs, ElementsAre("a", "b"));

  rt.runUntil(9000);  // "c" is exactly 5 seconds old
  EXPECT_TRUE(checker.checkNeedSendSyncSignal());
  rt.runUntil(9001);
  // A uuid times out only when it is older than five seconds, so c goes at 9001, not 9000, and
  // then none are pending.
  EXPECT_FALSE(checker.checkNeedSendSyncSignal());
  EXPECT_THAT(lostUUIDs, ElementsAre("a", "b", "c"));
}

TEST_F(TLKCheckCustomSignalLostTest, ArrivingSignalRemovesTheFirstEntryOfItsUuid) {
  checker.addUUID("x");
  checker.addUUID("x");
  // removeUUID takes out one entry of that uuid, and an unknown uuid changes nothing, so one "x"
  // stays until the second call.
  checker.removeUUID("x");
  checker.removeUUID("unknown");
  EXPECT_TRUE(checker.checkNeedSendSyncSignal());
  checker.removeUUID("x");
  EXPECT_FALSE(checker.checkNeedSendSyncSignal());
  rt.advance(10'000);
  checker.checkUUIDTimeOut();
  // With the list empty, a later timeout check posts nothing.
  EXPECT_THAT(lostUUIDs, IsEmpty());
}

TEST_F(TLKCheckCustomSignalLostTest, StateInfoAddsItsMissedUuids) {
  // The checker's own last receive time is 1000. Uuids are added only from a missed_uuid array
  // with a nonzero lastCustomTs, and entries that are not text are skipped. The rows place the
  // warning's edge at 500 ms ahead: 1500 stays quiet, while 1500.5 and 2000 warn. A warning does
  // not stop the uuids being added.
  const struct {
    const char* info;
    std::vector<std::string> added;
    bool logged;
  } cases[] = {
      {R"({"lastCustomTs": 2000, "missed_uuid": ["u1", 5, "u2"]})", {"u1", "u2"}, true},
      {R"({"lastCustomTs": 1500, "missed_uuid": ["u1"]})", {"u1"}, false},
      {R"({"lastCustomTs": 1500.5, "missed_uuid": "u1"})", {}, true},
      {R"({"lastCustomTs": 0, "missed_uuid": ["u1"]})", {}, false},
      {R"({"missed_uuid": ["u1"]})", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    log.clear();
    lostUUIDs.clear();
    checker.clear();
    checker.setLastTimeReceiveCustomSignal(1000);
    checker.addMissedCustomSignals(*dict::parse(c.info));
    // After more than five seconds every added uuid times out, so lostUUIDs lists exactly what was
    // added.
    rt.advance(5001);
    checker.checkUUIDTimeOut();
    EXPECT_EQ(lostUUIDs, c.added);
    EXPECT_EQ(log.has(TLKLogLevelWarning, "last custom ts large then local receive custom signal ts"),
              c.logged);
  }
}

TEST_F(TLKCheckCustomSignalLostTest, ObserverMayCallBackIntoTheChecker) {
  // The observer calls back into the checker from inside the notification. Afterwards "again" is
  // still pending and only "a" has been posted.
  notifications.addObserver(TLKCustomSignalLostNotification, nullptr, [this](const Notification&) {
    checker.addUUID("again");
    checker.checkNeedSendSyncSignal();
  });
  checker.addUUID("a");
  rt.advance(5001);
  EXPECT_TRUE(checker.checkNeedSendSyncSignal());
  EXPECT_THAT(lostUUIDs, ElementsAre("a"));
}

}  // namespace
}  // namespace tlk
