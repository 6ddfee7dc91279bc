#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Runtime/SimRuntime.h"
#include "Support/LogCapture.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"

namespace tlk::test {

// One service on the loopback back end, in virtual time.
class TransportFixture : public ::testing::Test {
 protected:
  SimRuntime rt;
  std::shared_ptr<TLKLoopbackTransport> loopback = std::make_shared<TLKLoopbackTransport>();
  TLKSdwan sdwan{rt, loopback, TLKSdwan::Config{"app-1", "1.2.3"}};
  LogCapture log{sdwan.logger()};
};

}  // namespace tlk::test
