/*
 * Tests the camera layer in three parts. Stamps drawn by SyntheticFrameSource must read back
 * through readFrameStamp at several sizes and after mirroring. Y4MFrameSource must parse and loop
 * a YUV4MPEG2 file that the Y4MTest fixture writes, and refuse malformed headers with an error
 * message. A CaptureSession on a VirtualCaptureDevice fed by such a file must deliver the file's
 * pictures on a SimRuntime serial queue at the device's frame rate. The fixture writes the header
 * line, then for each frame a "FRAME" line and frameBytes bytes all set to f * 40, and deletes the
 * file after each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Platform/Camera/CaptureSession.h"
#include "Platform/Camera/FrameStamp.h"
#include "Platform/Camera/VirtualCaptureDevice.h"
#include "Platform/Camera/Y4MFrameSource.h"
#include "Runtime/SimRuntime.h"

namespace tlk::camera {
namespace {

// The stamp reads back at any size it is drawn at, and after the picture was mirrored.
TEST(FrameStampTest, ReadsBackAtEverySizeAndMirrored) {
  SyntheticFrameSource source;
  for (Dimensions size : {Dimensions{176, 144}, Dimensions{640, 480}, Dimensions{1280, 720}}) {
    auto picture = source.frame(123456, size, 1767225600123);
    ASSERT_TRUE(picture);
    auto stamp = readFrameStamp(*picture);
    ASSERT_TRUE(stamp) << size.width;
    EXPECT_EQ(stamp->frameNumber, 123456u);
    // The stamp keeps only the low 32 bits of the millisecond value, as the cast in the expected
    // value shows.
    EXPECT_EQ(stamp->captureMs, uint32_t(1767225600123));
    mirrorHorizontally(*picture);
    // Mirroring must leave the stamp readable with the same values.
    EXPECT_EQ(readFrameStamp(*picture), stamp) << size.width;
  }
  // A picture without a stamp is not taken for one.
  auto blank = codec::PixelBuffer::create(320, 240, codec::PixelFormat::NV12FullRange);
  // A uniform mid-grey picture must not be read as a stamp.
  std::fill(blank->data(), blank->data() + blank->dataSize(), uint8_t(128));
  EXPECT_FALSE(readFrameStamp(*blank));
}

class Y4MTest : public testing::Test {
 protected:
  std::string write(const std::string& header, int frames, size_t frameBytes) {
    std::ofstream out(path_, std::ios::binary);
    out << header << '\n';
    for (int f = 0; f < frames; ++f) {
      out << "FRAME\n";
      // Every byte of frame f is f * 40, so any luma byte tells which frame was played: 0 for
      // frame 0, 40 for frame 1.
      out << std::string(frameBytes, char(f * 40));
    }
    return path_.string();
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_ =
      std::filesystem::temp_directory_path() / ("tlk-camera-" + std::to_string(::getpid()) + ".y4m");
};

TEST_F(Y4MTest, PlaysFramesInALoopAtTheFilesSize) {
  // A 16x8 frame in 4:2:0 is 128 luma bytes plus two 32-byte chroma planes, 192 in all; F15:1
  // means 15 frames a second.
  auto source = Y4MFrameSource::open(write("YUV4MPEG2 W16 H8 F15:1 Ip A1:1 C420jpeg", 2, 16 * 8 * 3 / 2));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->nativeSize(), (Dimensions{16, 8}));
  EXPECT_EQ(source->frameRate(), 15);
  uint8_t lumas[3];
  for (int i = 0; i < 3; ++i) {
    // The requested 640x480 is not applied: the picture keeps the file's 16-pixel width.
    auto picture = source->frame(i, {640, 480}, 0);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 16);
    lumas[i] = picture->baseAddressOfPlane(0)[5];
  }
  EXPECT_EQ(lumas[0], 0);
  EXPECT_EQ(lumas[1], 40);
  // The file holds two frames, so the third request wraps to frame 0.
  EXPECT_EQ(lumas[2], 0);  // back to the first frame
}

TEST_F(Y4MTest, RefusesWhatItCannotPlay) {
  struct Case {
    const char* header;
    int frames;
    size_t bytes;
  };
  // Refused: 4:2:2 and 10-bit chroma, a zero width, a width too large and one that overflows, junk
  // after the number, a frame bigger than the file, a frame of 100 of its 192 bytes, and a header
  // without the YUV4MPEG2 magic.
  const Case cases[] = {{"YUV4MPEG2 W16 H8 C422", 1, 16 * 8 * 2},
                        {"YUV4MPEG2 W16 H8 C420p10", 1, 16 * 8 * 3},
                        {"YUV4MPEG2 W0 H8", 1, 0},
                        {"YUV4MPEG2 W99999 H8", 1, 10},
                        {"YUV4MPEG2 W99999999999999999999 H8", 1, 10},
                        {"YUV4MPEG2 W16x H8", 1, 192},
                        {"YUV4MPEG2 W16384 H16384", 1, 100},  // a size the file does not hold
                        {"YUV4MPEG2 W16 H8", 1, 100},         // a frame cut short
                        {"RIFF W16 H8", 1, 192}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(Y4MFrameSource::open(write(c.header, c.frames, c.bytes), &error)) << c.header;
    // Each refusal must also say why.
    EXPECT_FALSE(error.empty()) << c.header;
  }
}

// A session on a Y4M camera delivers the file's pictures at the camera's rate.
TEST_F(Y4MTest, SessionStreamsAFileCamera) {
  SimRuntime rt;
  std::shared_ptr<FrameSource> file =
      Y4MFrameSource::open(write("YUV4MPEG2 W32 H16 F30:1", 3, 32 * 16 * 3 / 2));
  ASSERT_TRUE(file);
  auto device = VirtualCaptureDevice::create(rt, file, {});
  struct Counter : CaptureVideoDataOutputSampleBufferDelegate {
    int frames = 0;
    void didOutputSampleBuffer(const CaptureSample& sample, CaptureConnection&) override {
      // Counts only pictures at the file's 32-pixel width.
      frames += sample.imageBuffer && sample.imageBuffer->width() == 32;
    }
  };
  auto counter = std::make_shared<Counter>();
  CaptureSession session;
  auto output = std::make_shared<CaptureVideoDataOutput>();
  output->setSampleBufferDelegate(counter, rt.makeSerialQueue("camera"));
  session.addOutput(output);
  session.addInput(CaptureDeviceInput::create(device, nullptr));
  session.setSessionPreset(preset::k640x480);
  // The output size follows the file, not the 640x480 preset.
  EXPECT_EQ(session.outputDimensions(), (Dimensions{32, 16}));
  session.startRunning();
  device->setFrameRate(10);
  rt.advance(2000);
  // At 10 frames a second, 2000 ms gives about 20 pictures.
  EXPECT_NEAR(counter->frames, 20, 1);
  session.stopRunning();
  rt.advance(1000);
  // No pictures arrive after stopRunning.
  EXPECT_NEAR(counter->frames, 20, 1);
}

}  // namespace
}  // namespace tlk::camera
