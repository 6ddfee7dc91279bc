#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "Platform/Camera/CaptureSession.h"
#include "Platform/Camera/V4L2CaptureDevice.h"
#include "Platform/Camera/V4L2FrameConverter.h"

namespace tlk::camera {
namespace {

namespace fs = std::filesystem;

// This machine has no camera: what can be reached is the path where none is found or none opens.
TEST(V4L2CaptureDeviceTest, NoCameraIsFoundWhereThereIsNone) {
  const fs::path dir = fs::temp_directory_path() / ("tlk-v4l2-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  EXPECT_TRUE(V4L2CaptureDevice::enumerate(dir.string()).empty());
  std::ofstream(dir / "video0") << "not a camera";
  EXPECT_TRUE(V4L2CaptureDevice::enumerate(dir.string()).empty());
  EXPECT_TRUE(V4L2CaptureDevice::enumerate((dir / "absent").string()).empty());
  fs::remove_all(dir);
}

TEST(V4L2CaptureDeviceTest, ACameraThatCannotBeOpenedSaysWhy) {
  struct Case {
    const char* path;
    const char* reason;
  };
  for (const Case& c :
       {Case{"/nonexistent/video9", "cannot open /nonexistent/video9: No such file or directory"},
        Case{"/dev/null", "/dev/null is not a video device: "}}) {
    SCOPED_TRACE(c.path);
    auto camera = V4L2CaptureDevice::create(c.path);
    std::string error;
    EXPECT_FALSE(camera->canOpen(&error));
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
    EXPECT_FALSE(camera->supportsSessionPreset(preset::kHigh));
    EXPECT_TRUE(camera->frameSizes().empty());
    // The session is never given it: the call goes on without video.
    std::string inputError;
    EXPECT_EQ(CaptureDeviceInput::create(camera, &inputError), nullptr);
    EXPECT_EQ(inputError, error);
  }
}

// A grey picture in each format the camera may give comes out grey, at full range.
TEST(V4L2FrameConverterTest, CameraFormatsBecomeFullRangeNV12) {
  constexpr int kWidth = 64, kHeight = 48;
  const size_t pixels = size_t(kWidth) * kHeight;
  struct Case {
    uint32_t format;
    size_t bytesPerLine;
    std::vector<uint8_t> frame;
    int expectedLuma;
  };
  std::vector<uint8_t> yuyv;
  for (size_t i = 0; i < pixels / 2; ++i) yuyv.insert(yuyv.end(), {126, 128, 126, 128});
  std::vector<uint8_t> planar(pixels, 126);
  planar.resize(pixels * 3 / 2, 128);
  const std::vector<Case> cases = {
      {V4L2_PIX_FMT_NV12, kWidth, planar, 128},
      {V4L2_PIX_FMT_YUV420, kWidth, planar, 128},
      {V4L2_PIX_FMT_YUYV, kWidth * 2, yuyv, 128},
      {V4L2_PIX_FMT_RGB24, kWidth * 3, std::vector<uint8_t>(pixels * 3, 200), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    V4L2FrameConverter converter;
    auto picture = converter.convert(c.format, kWidth, kHeight, c.bytesPerLine, c.frame);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelFormat(), codec::PixelFormat::NV12FullRange);
    EXPECT_EQ(picture->width(), kWidth);
    for (int y : {0, kHeight / 2, kHeight - 1}) {
      EXPECT_NEAR(picture->baseAddressOfPlane(0)[size_t(y) * picture->bytesPerRowOfPlane(0) + kWidth / 2],
                  c.expectedLuma, 2);
    }
    EXPECT_NEAR(picture->baseAddressOfPlane(1)[0], 128, 2);
    // A frame cut short by the driver is refused, not read past its end.
    EXPECT_EQ(converter.convert(c.format, kWidth, kHeight, c.bytesPerLine,
                                std::span(c.frame).first(c.frame.size() - 1)),
              nullptr);
  }
  V4L2FrameConverter converter;
  EXPECT_EQ(converter.convert(V4L2_PIX_FMT_MJPEG, kWidth, kHeight, 0, planar), nullptr);
}

}  // namespace
}  // namespace tlk::camera
