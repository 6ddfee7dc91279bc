/*
 * Checks that PXSystemErrorHandler forwards each of its four reports to its delegate as a code and
 * holds the delegate strongly until it is replaced.
 */
#include "Handlers/PXSystemErrorHandler.h"

#include <gtest/gtest.h>

#include "Video/H265TestSupport.h"

namespace tlk {
namespace {

TEST(PXSystemErrorHandlerTest, EachVideoReportReachesTheDelegateWithItsCode) {
  PXSystemErrorHandler handler;
  handler.reportEncodeError();  // without a delegate nothing happens
  auto delegate = std::make_shared<test::RecordingErrorDelegate>();
  handler.setDelegate(delegate);
  std::weak_ptr<test::RecordingErrorDelegate> watch = delegate;
  // Only the handler still holds the delegate, so watch stays alive only through it.
  delegate.reset();  // held strongly by the handler
  ASSERT_FALSE(watch.expired());
  handler.reportEncodeCreateError();
  handler.reportEncodeError();
  handler.reportDecodeCreateError();
  handler.reportDecodeError();
  // Codes follow call order: encode create 0, encode 1, decode create 2, decode 3.
  EXPECT_EQ(watch.lock()->codes, (std::vector<int64_t>{0, 1, 2, 3}));
  handler.setDelegate(nullptr);
  // Clearing the delegate drops the last strong reference.
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tlk
