/*
 * Checks that DeviceOrientationProvider stores orientations at any time but reports them, and
 * posts kDidChange through the NotificationCenter, only between begin and end calls. The test also
 * shows that begin and end calls nest.
 */
#include <gtest/gtest.h>

#include "Platform/System/DeviceOrientation.h"
#include "Runtime/NotificationCenter.h"

namespace tlk {
namespace {

TEST(DeviceOrientationTest, ReadsAndPostsOnlyWhileUpdatesRun) {
  NotificationCenter notifications;
  DeviceOrientationProvider provider(notifications);
  int posts = 0;
  // The observer is registered with the provider as sender and only counts posts.
  notifications.addObserver(DeviceOrientationProvider::kDidChange, &provider,
                            [&](const Notification&) { ++posts; });

  provider.setOrientation(DeviceOrientationLandscapeLeft);
  EXPECT_EQ(provider.orientation(), DeviceOrientationUnknown) << "no updates started";
  EXPECT_EQ(posts, 0);

  provider.beginGeneratingDeviceOrientationNotifications();
  // A second begin makes the nesting two deep, so it takes two ends to stop.
  provider.beginGeneratingDeviceOrientationNotifications();
  EXPECT_EQ(provider.orientation(), DeviceOrientationLandscapeLeft) << "the value set meanwhile";
  // Setting the current value again does not post.
  provider.setOrientation(DeviceOrientationLandscapeLeft);
  EXPECT_EQ(posts, 0) << "no change";
  provider.setOrientation(DeviceOrientationFaceUp);
  EXPECT_EQ(posts, 1);
  // Values outside the enum's range leave both the orientation and the post count as they were.
  provider.setOrientation(7);
  provider.setOrientation(-1);
  EXPECT_EQ(provider.orientation(), DeviceOrientationFaceUp) << "out of range ignored";
  EXPECT_EQ(posts, 1);

  provider.endGeneratingDeviceOrientationNotifications();
  EXPECT_TRUE(provider.isGeneratingDeviceOrientationNotifications()) << "updates nest";
  provider.endGeneratingDeviceOrientationNotifications();
  // A third, unmatched end leaves the provider stopped.
  provider.endGeneratingDeviceOrientationNotifications();
  EXPECT_FALSE(provider.isGeneratingDeviceOrientationNotifications());
  // Once stopped, a change posts nothing.
  provider.setOrientation(DeviceOrientationPortrait);
  EXPECT_EQ(posts, 1);
}

}  // namespace
}  // namespace tlk
