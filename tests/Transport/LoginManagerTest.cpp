#include <gtest/gtest.h>

#include "Transport/TransportFixture.h"

namespace tlk {
namespace {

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
  rt.runUntilIdle();
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"login 1001", "kick 3", "failed 401", "logout"}));
}

TEST_F(LoginManager, DeadDelegatesAreSkipped) {
  auto kept = std::make_shared<RecordingLoginDelegate>();
  auto gone = std::make_shared<RecordingLoginDelegate>();
  sdwan.loginManager().addDelegate(gone);
  sdwan.loginManager().addDelegate(kept);
  gone.reset();
  sdwan.loginManager().logout();
  rt.runUntilIdle();
  EXPECT_EQ(kept->events, std::vector<std::string>{"logout"});
}

}  // namespace
}  // namespace tlk
