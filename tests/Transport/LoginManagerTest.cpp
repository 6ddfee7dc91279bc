/*
 * Drives the login manager through the transport fixture's simulated runtime. Logins, kicks,
 * failures and logouts reach each still-living delegate in call order once the runtime runs. The
 * quality calls answer at once with empty results when nobody is logged in, and otherwise go to
 * the loopback collector and answer only after simulated time passes.
 */
#include <gtest/gtest.h>

#include "Runtime/Dict.h"
#include "Transport/TransportFixture.h"

namespace tlk {
namespace {

// Turns each delegate callback into a text line so the whole sequence can be compared at once.
class RecordingLoginDelegate : public TLKLoginManagerDelegate {
 public:
  void onLogin(int64_t vuid) override { events.push_back("login " + std::to_string(vuid)); }
  void onLoginFailed(int32_t code) override { events.push_back("failed " + std::to_string(code)); }
  void onLogout() override { events.push_back("logout"); }
  void onKick(int32_t reason) override { events.push_back("kick " + std::to_string(reason)); }
  std::vector<std::string> events;
};

using LoginManager = test::TransportFixture;

TEST_F(LoginManager, AccountStateAndDelegateEvents) {
  auto delegate = std::make_shared<RecordingLoginDelegate>();
  auto& login = sdwan.loginManager();
  login.addDelegate(delegate);
  EXPECT_FALSE(login.hasLogin());
  EXPECT_EQ(login.lastVuid(), 0);

  login.login(TLKAccount{1001, "86", true});
  ASSERT_TRUE(login.activeAccount());
  EXPECT_EQ(login.activeAccount()->vuid, 1001);
  EXPECT_TRUE(login.activeAccount()->ckEnable);
  login.kick(3);
  EXPECT_FALSE(login.hasLogin());
  EXPECT_EQ(login.lastVuid(), 1001);  // kept after the account goes
  login.loginFailed(401);
  login.logout();
  // Events are checked only after the runtime drains; all four then appear in the order the calls
  // were made.
  rt.runUntilIdle();
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"login 1001", "kick 3", "failed 401", "logout"}));
}

TEST_F(LoginManager, DeadDelegatesAreSkipped) {
  auto kept = std::make_shared<RecordingLoginDelegate>();
  auto gone = std::make_shared<RecordingLoginDelegate>();
  sdwan.loginManager().addDelegate(gone);
  sdwan.loginManager().addDelegate(kept);
  // After this reset nothing in the test owns that delegate; the logout below must still reach the
  // kept one.
  gone.reset();
  sdwan.loginManager().logout();
  rt.runUntilIdle();
  EXPECT_EQ(kept->events, std::vector<std::string>{"logout"});
}

TEST_F(LoginManager, QualityOperationsNeedAnAccountAndReachTheServer) {
  auto& login = sdwan.loginManager();
  auto& collector = *loopback->qualityCollector();
  collector.setRealtimeServers({{"127.0.0.1", 4000}, {"127.0.0.1", 4001}});
  std::vector<std::string> answers;
  auto address = [&](std::string host, int32_t port) {
    answers.push_back(host + ":" + std::to_string(port));
  };
  auto upload = [&](bool success) { answers.push_back(success ? "ok" : "refused"); };

  login.getRealtimeReportAddress({}, address);
  login.reportCallQuality(Dict::array({1}), upload);
  // Without an account both callbacks answer immediately, an empty host with port 0 and a refusal,
  // and no address request reaches the collector.
  EXPECT_EQ(answers, (std::vector<std::string>{":0", "refused"}));  // nobody logged in
  EXPECT_EQ(collector.addressRequests(), 0);

  answers.clear();
  login.login(TLKAccount{7, "86", false});
  login.getRealtimeReportAddress({}, address);
  // The list holds addresses to pass over: none gives the first server, excluding 4000 gives 4001,
  // and excluding both leaves nothing, answered as ":0".
  login.getRealtimeReportAddress({"127.0.0.1:4000"}, address);
  login.getRealtimeReportAddress({"127.0.0.1:4000", "127.0.0.1:4001"}, address);
  login.reportCallQuality(Dict::array({1}), upload);
  // Turned on between the two uploads: the call-quality one still answers ok and is recorded, the
  // frame-data one is refused and leaves no record.
  collector.setUploadsFail(true);
  login.reportFrameData(Dict::array({2}), upload);
  EXPECT_TRUE(answers.empty());  // answers come later
  // 100 simulated ms lets every reply arrive, in the order the requests were made.
  rt.advance(100);
  EXPECT_EQ(answers, (std::vector<std::string>{"127.0.0.1:4000", "127.0.0.1:4001", ":0", "ok", "refused"}));
  ASSERT_EQ(collector.callQualityUploads().size(), 1u);
  EXPECT_EQ(collector.callQualityUploads()[0], Dict::array({1}));
  EXPECT_TRUE(collector.frameDataUploads().empty());
}

}  // namespace
}  // namespace tlk
