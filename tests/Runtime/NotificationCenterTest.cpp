/*
 * Tests NotificationCenter delivery: observers are matched by name and by sender, with a null
 * sender matching every sender, and are called in the order they were added. Observers may also
 * remove themselves or later observers during a post.
 */
#include "Runtime/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tlk {
namespace {

TEST(NotificationCenter, DeliversByNameAndSenderInOrderOfObservation) {
  NotificationCenter center;
  int senderA = 0, senderB = 0;
  std::vector<std::string> seen;
  // A null sender here matches posts from any sender.
  center.addObserver("n", nullptr,
                     [&](const Notification& n) { seen.push_back("any:" + n.userInfo.dump()); });
  // This observer is called only for posts whose sender is &senderA.
  center.addObserver("n", &senderA, [&](const Notification&) { seen.push_back("fromA"); });
  center.addObserver("other", nullptr, [&](const Notification&) { seen.push_back("other"); });

  center.post("n", &senderA, Dict{{"event", 90}});
  // With no userInfo, the notification carries an empty Dict, which dumps as {}.
  center.post("n", &senderB);
  EXPECT_EQ(seen, (std::vector<std::string>{R"(any:{"event":90})", "fromA", "any:{}"}));
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersWhileNotified) {
  NotificationCenter center;
  std::vector<int> calls;
  // The tokens are captured by reference, so the first observer reads the values assigned after
  // addObserver returns.
  NotificationCenter::Token first = 0, second = 0;
  first = center.addObserver("n", nullptr, [&](const Notification&) {
    calls.push_back(1);
    center.removeObserver(first);
    // The second observer is removed before its turn in this same post, so it is skipped while the
    // third still runs; the next post reaches only the third.
    center.removeObserver(second);
  });
  second = center.addObserver("n", nullptr, [&](const Notification&) { calls.push_back(2); });
  center.addObserver("n", nullptr, [&](const Notification&) { calls.push_back(3); });
  center.post("n");
  center.post("n");
  EXPECT_EQ(calls, (std::vector<int>{1, 3, 3}));
}

}  // namespace
}  // namespace tlk
