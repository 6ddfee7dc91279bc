/*
 * Tests AlsaAudioDevice against ALSA's own plugin cards, which AlsaConfiguration defines in a
 * configuration file inside a per-process temporary directory and makes ALSA load through
 * ALSA_CONFIG_PATH. One AlsaConfiguration is built on first use and kept until the process exits,
 * and every test reaches it through the fixture. A test writes the capture input into in.raw,
 * starts the device with a Client, waits until enough audio is captured, stops the device and
 * compares the captured samples and the written files with what was played. Client renders on the
 * device's thread and hands captured blocks to the test thread under a mutex and condition
 * variable.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Audio/AlsaAudioDevice.h"
#include "Support/AudioSignals.h"

namespace tlk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int32_t kRate = 48000;
// 480 frames: one 10 ms period at 48000 Hz, the size of each block the tests expect.
constexpr int32_t kPeriod = kRate / 100;

// The sound cards of these tests are ALSA's own plugins, set up in a configuration of this process:
// "tlkduplex" plays into out.raw and captures what in.raw holds, "tlkfull" plays into a file that
// refuses every write (a card failing mid-stream), "tlkstereo" takes two channels only, and
// "tlkxrun" plays into xrun.raw through a card of the tests' own that underruns once after 5 blocks.
class AlsaConfiguration {
 public:
  // The process id in the directory name keeps test processes that run at the same time from
  // sharing files.
  AlsaConfiguration() : dir_(fs::temp_directory_path() / ("tlk-alsa-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    std::ofstream config(dir_ / "asound.conf");
    // The capture half shared by the duplex cards: it writes to /dev/null and reads what it
    // captures from in.raw.
    const auto capture = "{ type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"" + in().string() +
                         "\"; format \"raw\" }";
    // pcm_type.tlkxrun loads the test card from the library named by TLK_ALSA_XRUN_CARD; file and
    // xrun_after are the two settings that card accepts.
    config << "pcm.tlkduplex { type asym; playback.pcm { type file; slave.pcm \"null\"; file \""
           << out().string() << "\"; format \"raw\" } capture.pcm " << capture << " }\n"
           << "pcm.tlkfull { type asym; playback.pcm { type file; slave.pcm \"null\"; file \"/dev/full\"; "
              "format \"raw\" } capture.pcm "
           << capture << " }\n"
           << "pcm_type.tlkxrun { lib \"" << TLK_ALSA_XRUN_CARD << "\" }\n"
           << "pcm.tlkxrun { type asym; playback.pcm { type tlkxrun; file \"" << xrunOut().string()
           << "\"; xrun_after 5 } capture.pcm " << capture << " }\n"
           << "pcm.tlkstereo { type multi; slaves.a.pcm \"null\"; slaves.a.channels 2; bindings.0.slave a; "
              "bindings.0.channel 0; bindings.1.slave a; bindings.1.channel 1; }\n";
    // The system alsa.conf comes first so that standard definitions such as "null" stay available,
    // with this file added after it. The variable must be set before any device is opened, which
    // the fixture ensures by calling configuration() ahead of each test body.
    const std::string path = "/usr/share/alsa/alsa.conf:" + (dir_ / "asound.conf").string();
    ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  }
  ~AlsaConfiguration() {
    // The error_code overload keeps a failed delete from throwing out of the destructor at exit.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path in() const { return dir_ / "in.raw"; }
  fs::path out() const { return dir_ / "out.raw"; }
  fs::path xrunOut() const { return dir_ / "xrun.raw"; }

 private:
  fs::path dir_;
};

AlsaConfiguration& configuration() {
  // A function-local static is built once, on the first call, and lives until the process exits,
  // so every test sees the same directory and environment.
  static AlsaConfiguration instance;
  return instance;
}

void writeRaw(const fs::path& path, const std::vector<int16_t>& samples) {
  // Truncating means each test replaces the input the previous test left behind.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
}

std::vector<int16_t> readRaw(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // A missing file yields no bytes and so an empty vector.
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A trailing odd byte is dropped: 7 bytes give 3 samples.
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Plays a signal, keeps what is captured and lets the test wait for enough of it; the device calls
// it on its own thread.
class Client : public AudioDeviceClient {
 public:
  explicit Client(std::vector<int16_t> toPlay) : toPlay_(std::move(toPlay)) {}

  void renderPlayback(std::span<int16_t> block, const AudioTimeStamp&) override {
    // Past the end of the signal the block is filled with silence; played_ is only changed here,
    // on the device's thread.
    for (auto& sample : block) sample = played_ < toPlay_.size() ? toPlay_[played_++] : 0;
  }
  void captureAvailable(std::span<const int16_t> block, const AudioTimeStamp&) override {
    std::lock_guard lock(mutex_);
    captured_.insert(captured_.end(), block.begin(), block.end());
    // Wakes waitForCaptured so it can check the new count.
    changed_.notify_all();
  }
  // True once `samples` were captured; false when the device fell silent for the timeout.
  bool waitForCaptured(size_t samples) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock, so samples that arrived before the wait began still
    // count.
    return changed_.wait_for(lock, 10s, [&] { return captured_.size() >= samples; });
  }
  std::vector<int16_t> captured() {
    std::lock_guard lock(mutex_);
    // A copy is returned so the test can compare without holding the lock while the device may
    // still append.
    return captured_;
  }

 private:
  std::vector<int16_t> toPlay_;
  size_t played_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int16_t> captured_;
};

class AlsaAudioDeviceTest : public ::testing::Test {
 protected:
  // Initialising this member calls configuration(), so the ALSA environment is in place before a
  // test creates a device.
  AlsaConfiguration& config = configuration();
};

TEST_F(AlsaAudioDeviceTest, PlayedToneLandsInTheFileAndTheFilesAudioIsCaptured) {
  const auto input = test::speechLike(kRate, kRate);
  writeRaw(config.in(), input);
  const auto tone = test::tone(kRate, kRate / 2, 1000, 8000);
  Client client(tone);
  auto device = AlsaAudioDevice::create({.pcmName = "tlkduplex"});

  ASSERT_EQ(device->start({kRate, true, true}, client), noErr) << device->lastFailure();
  EXPECT_TRUE(device->isRunning());
  // Waits for as many samples as in.raw holds.
  ASSERT_TRUE(client.waitForCaptured(input.size()));
  device->stop();
  EXPECT_FALSE(device->isRunning());

  const auto captured = client.captured();
  // captured may be longer than input; the wait above ensures it holds at least input.size()
  // samples.
  EXPECT_TRUE(std::equal(input.begin(), input.end(), captured.begin()));
  // One period of silence fed the card ahead of the first block; the tone follows it sample for sample.
  const auto out = readRaw(config.out());
  // out.raw must hold the leading period of silence plus the whole tone: 480 + tone.size() samples
  // at least.
  ASSERT_GE(out.size(), size_t(kPeriod) + tone.size());
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + kPeriod, [](int16_t s) { return s == 0; }));
  EXPECT_TRUE(std::equal(tone.begin(), tone.end(), out.begin() + kPeriod));
  // If the input holds 48000 samples, that is 100 periods, and the count must be above 99.
  EXPECT_GT(device->cyclesRun(), int64_t(input.size()) / kPeriod - 1);
}

TEST_F(AlsaAudioDeviceTest, UnderrunIsRecoveredWithoutLosingABlock) {
  writeRaw(config.in(), test::tone(kRate, kRate, 440, 4000));
  const auto tone = test::tone(kRate, kRate / 10, 1000, 8000);
  Client client(tone);
  // tlkxrun reports one underrun after it has taken 5 blocks.
  auto device = AlsaAudioDevice::create({.pcmName = "tlkxrun"});
  ASSERT_EQ(device->start({kRate, true, true}, client), noErr) << device->lastFailure();
  // A block is played before each one is captured.
  ASSERT_TRUE(client.waitForCaptured(size_t(kRate) / 5));
  EXPECT_TRUE(device->isRunning());
  device->stop();

  // Exactly one underrun is seen and counted.
  EXPECT_EQ(device->xrunCount(), 1);
  const auto out = readRaw(config.xrunOut());
  ASSERT_GE(out.size(), size_t(kPeriod) + tone.size());
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + kPeriod, [](int16_t s) { return s == 0; }));
  // The tone still follows the silence without a gap or a repeat, so recovery dropped no block.
  EXPECT_TRUE(std::equal(tone.begin(), tone.end(), out.begin() + kPeriod));
}

TEST_F(AlsaAudioDeviceTest, StopsAndStartsAgain) {
  writeRaw(config.in(), test::tone(kRate, kRate / 5, 440, 4000));
  // One device object is started and stopped twice, with a fresh Client for each run.
  auto device = AlsaAudioDevice::create({.pcmName = "tlkduplex"});
  for (int run = 0; run < 2; ++run) {
    Client client({});
    ASSERT_EQ(device->start({kRate, true, true}, client), noErr) << device->lastFailure();
    // A second start while running is refused as busy and leaves the first run going, as the wait
    // below shows.
    EXPECT_EQ(device->start({kRate, true, true}, client), kAudioErrDeviceBusy);
    ASSERT_TRUE(client.waitForCaptured(kRate / 10));
    device->stop();
    EXPECT_FALSE(device->isRunning());
  }
}

TEST_F(AlsaAudioDeviceTest, MissingOrRefusingDevicesFailTheStartWithAReason) {
  struct Case {
    const char* pcm;
    OSStatus status;
    const char* reason;
  };
  // tlknosuchcard is not defined in the configuration, so opening fails; tlkstereo takes two
  // channels only, so the device's single channel is refused.
  for (const Case& c : {Case{"tlknosuchcard", kAudioErrNoDevice, "cannot be opened for playback"},
                        Case{"tlkstereo", kAudioErrBadFormat, "one channel refused"}}) {
    SCOPED_TRACE(c.pcm);
    Client client({});
    auto device = AlsaAudioDevice::create({.pcmName = c.pcm});
    EXPECT_EQ(device->start({kRate, true, true}, client), c.status);
    EXPECT_FALSE(device->isRunning());
    EXPECT_NE(device->lastFailure().find(c.reason), std::string::npos) << device->lastFailure();
    // The failure text also names the card it concerns.
    EXPECT_NE(device->lastFailure().find(c.pcm), std::string::npos);
  }
}

TEST_F(AlsaAudioDeviceTest, CardFailingMidStreamStopsTheDeviceAndIsReported) {
  writeRaw(config.in(), test::tone(kRate, kRate, 440, 4000));
  // tlkfull plays into /dev/full, so the first write fails once the stream runs.
  auto device = AlsaAudioDevice::create({.pcmName = "tlkfull"});
  std::mutex mutex;
  std::condition_variable lost;
  std::optional<std::pair<OSStatus, std::string>> report;
  // The report is kept under a mutex and signalled so that the test thread can wait for it.
  device->setDeviceLossHandler([&](OSStatus status, const std::string& reason) {
    std::lock_guard lock(mutex);
    report = {status, reason};
    lost.notify_all();
  });
  Client client(test::tone(kRate, kRate, 1000, 8000));
  ASSERT_EQ(device->start({kRate, true, true}, client), noErr) << device->lastFailure();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(lost.wait_for(lock, 10s, [&] { return report.has_value(); }));
  }
  EXPECT_EQ(report->first, kAudioErrNoDevice);
  // The reason names the failed card in quotes.
  EXPECT_NE(report->second.find("\"tlkfull\" failed"), std::string::npos) << report->second;
  device->stop();
  EXPECT_FALSE(device->isRunning());
  // After the stop, lastFailure still holds the reason the handler was given.
  EXPECT_EQ(device->lastFailure(), report->second);
}

TEST_F(AlsaAudioDeviceTest, ServesOnlyTheVoiceProcessingUnit) {
  // Default options; only the component description decides what openAudioDevice returns.
  auto device = AlsaAudioDevice::create({});
  EXPECT_EQ(device->openAudioDevice(
                {kAudioUnitTypeOutput, kAudioUnitSubTypeVoiceProcessingIO, kAudioUnitManufacturerSystem}),
            device);
  EXPECT_EQ(
      device->openAudioDevice({kAudioUnitTypeOutput, fourCharCode("rioc"), kAudioUnitManufacturerSystem}),
      nullptr);
}

}  // namespace
}  // namespace tlk
