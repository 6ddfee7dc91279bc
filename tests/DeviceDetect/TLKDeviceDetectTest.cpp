/*
 * Runs the device check end to end in virtual time on the fixture's virtual sound card and camera.
 * Each test feeds the microphone a rendered sentence, a tone or silence, starts the check,
 * advances time, and then reads what the listener heard, the speaker's output, the recorded files,
 * the audio session's state and the log. The cases cover the level meter, recording and playing
 * back, muting, unwritable and missing files, speaker routing with headsets and Bluetooth, session
 * setup failures, losing and regaining the sound card, having no camera, the preview view and
 * camera position.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "DeviceDetect/TLKAudioWriter.h"
#include "DeviceDetectFixture.h"
#include "Platform/Audio/WavFile.h"
#include "Platform/Camera/V4L2CaptureDevice.h"
#include "Platform/UI/View.h"
#include "Support/AudioSignals.h"
#include "Video/OpenGL/TLKGLView.h"
#include "Video/TLKVideoCapture.h"

namespace tlk::test {
namespace {

namespace fs = std::filesystem;

float maxOf(const std::vector<float>& values) {
  // An empty list gives 0, so a span with no reported volume counts as silent.
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

TEST_F(DeviceDetectFixture, LevelFollowsASpokenSentence) {
  const auto sentence = speech(0, kRate);
  ASSERT_FALSE(sentence.empty()) << "espeak-ng could not render speech";
  // kRate samples of zero is one second at 48 kHz before the sentence.
  std::vector<int16_t> microphone(kRate, 0);  // a second of silence, the sentence, then silence
  microphone.insert(microphone.end(), sentence.begin(), sentence.end());
  device->setMicrophone(MicrophoneSource::samples(microphone, kRate, false));
  make();
  detect->startDetect();

  const auto before = volumesOver(1000);
  // The sentence's length in milliseconds: for example 96000 samples give 96000 * 1000 / 48000 =
  // 2000 ms, about 200 blocks.
  const auto during = volumesOver(int64_t(sentence.size()) * 1000 / kRate);
  volumesOver(1000);  // the level decays
  const auto after = volumesOver(500);
  // One second should give about 100 blocks; 95 leaves room for a few that did not land in it.
  ASSERT_GE(before.size(), 95u);
  EXPECT_EQ(maxOf(before), 0);
  EXPECT_GT(maxOf(during), 300);
  // The level rises within a third of a second of the voice and falls back once it has ended.
  const auto voice =
      std::find_if(sentence.begin(), sentence.end(), [](int16_t s) { return std::abs(s) > 2000; });
  // The block holding the first sample louder than 2000: for example sample 14400 lies in block
  // 14400 / 480 = 30, and the check looks 30 blocks (300 ms) later, at block 60.
  const size_t onsetBlock = size_t(voice - sentence.begin()) / (kRate / 100);
  ASSERT_LT(onsetBlock + 30, during.size());
  EXPECT_GT(during[onsetBlock + 30], 150);
  // after starts one second past the sentence's end, so by then it must be under a fiftieth of the
  // peak.
  EXPECT_LT(maxOf(after), maxOf(during) / 50);

  // Muting must bring the reported level to 0 within 100 ms.
  detect->setMute(true);
  const auto muted = volumesOver(100);
  EXPECT_EQ(maxOf(muted), 0);
}

// The recording holds what the microphone heard; played back, the loudspeaker gives it again; the file
// is removed after playing and the end of the file plays silence.
TEST_F(DeviceDetectFixture, RecordThenPlayBackGivesTheSameAudio) {
  const auto sentence = speech(1, kRate);
  ASSERT_FALSE(sentence.empty()) << "espeak-ng could not render speech";
  device->setMicrophone(MicrophoneSource::samples(sentence, kRate, false));
  // The logged-in vuid 4242 becomes part of the recording's file name checked below.
  sdwan.loginManager().login({.vuid = 4242});
  make();
  detect->startDetect();
  detect->startRecordVoice();
  const std::string path = detect->recordFilePath();
  EXPECT_EQ(fs::path(path).parent_path(), dir);
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("px-detectRecord-4242-")) << path;
  EXPECT_EQ(fs::path(path).extension(), ".caf");
  // The extra 200 ms lets the whole sentence reach the file before recording stops.
  rt.advance(int64_t(sentence.size()) * 1000 / kRate + 200);
  detect->stopRecordVoice();
  // Stopping the recording releases the writer.
  EXPECT_EQ(detect->audioWriter(), nullptr);

  const auto recorded = readMonoAudioFile(path);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->sampleRate, kRate);
  // findDelay searches lags up to kRate / 10, 100 ms, for the alignment of input and file.
  const Alignment recording = findDelay(sentence, recorded->samples, kRate / 10);
  EXPECT_GT(recording.correlation, 0.999);

  // Silencing the microphone and clearing the speaker leaves only the playback in what is read
  // below.
  device->setMicrophone(MicrophoneSource::silence());
  device->clearSpeakerSamples();
  detect->startPlayVoice(path);
  // The extra 500 ms runs past the end of the file, so the last kRate / 5 samples (200 ms) must be
  // silence.
  rt.advance(int64_t(recorded->samples.size()) * 1000 / kRate + 500);
  const auto played = device->speakerSamples();
  const Alignment playback = findDelay(recorded->samples, played, kRate / 10);
  EXPECT_GT(playback.correlation, 0.999);
  EXPECT_GT(snrDb(recorded->samples, played, playback.lag), 60);
  EXPECT_EQ(log.countStarting(TLKLogLevelWarning, "Audio reader: audio file read end"), 1);
  EXPECT_TRUE(std::all_of(played.end() - kRate / 5, played.end(), [](int16_t s) { return s == 0; }));

  detect->stopPlayVoice();
  // Stopping playback removes the recorded file.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(DeviceDetectFixture, MutedMicrophoneRecordsSilenceAndASecondStartKeepsTheFirstFile) {
  device->setMicrophone(MicrophoneSource::samples(tone(kRate, kRate * 2, 440, 8000), kRate, true));
  make();
  detect->startDetect();
  // Muted before recording starts, so the file must hold zeros although the tone is loud.
  detect->setMute(true);
  detect->startRecordVoice();
  const std::string first = detect->recordFilePath();
  rt.advance(300);
  // A second start while recording gives a new path, but the audio keeps going to the first file.
  detect->startRecordVoice();
  EXPECT_NE(detect->recordFilePath(), first);
  rt.advance(300);
  detect->stopRecordVoice();

  EXPECT_FALSE(fs::exists(detect->recordFilePath()));
  const auto recorded = readMonoAudioFile(first);
  ASSERT_TRUE(recorded);
  // The first file holds both 300 ms spans: 0.6 * 48000 = 28800 samples, within 960.
  EXPECT_NEAR(double(recorded->samples.size()), kRate * 0.6, kRate * 0.02);
  EXPECT_TRUE(
      std::all_of(recorded->samples.begin(), recorded->samples.end(), [](int16_t s) { return s == 0; }));
  // With mute on, the reported volume stays 0.
  EXPECT_EQ(detect->audioVolume(), 0);
}

TEST_F(DeviceDetectFixture, FilesThatCannotBeWrittenOrReadAreReportedAndTheCheckGoesOn) {
  device->setMicrophone(MicrophoneSource::samples(tone(kRate, kRate, 440, 8000), kRate, true));
  // The recordings folder does not exist, so creating the record file fails.
  make([this] { return std::vector<std::shared_ptr<camera::CaptureDevice>>{camera}; },
       "/nonexistent-tlk-dir");
  detect->startDetect();
  detect->startRecordVoice();
  detect->startPlayVoice("/nonexistent-tlk-dir/missing.caf");
  // Cleared after the failed playback start, so played covers only the next 500 ms.
  device->clearSpeakerSamples();
  const auto volumes = volumesOver(500);

  // Exactly two errors, in call order: recording first, then playback.
  ASSERT_EQ(listener->errors.size(), 2u);
  EXPECT_EQ(listener->errors[0].first, TLKDeviceDetectError::Recording);
  EXPECT_NE(listener->errors[0].second.find(detect->recordFilePath()), std::string::npos);
  EXPECT_EQ(listener->errors[1].first, TLKDeviceDetectError::Playback);
  EXPECT_EQ(log.countStarting(TLKLogLevelError, "Audio writer: create audio file error: -71020 /nonexistent"),
            1);
  EXPECT_EQ(log.countStarting(TLKLogLevelError, "Audio reader: open file error: -71020 /nonexistent"), 1);
  // The level goes on; the failed playback plays silence.
  EXPECT_GT(maxOf(volumes), 1000);
  const auto played = device->speakerSamples();
  EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(DeviceDetectFixture, SpeakerFollowsTheWishUnlessAHeadsetOrBluetoothTakesTheAudio) {
  make();
  detect->startDetect();
  EXPECT_TRUE(detect->speakerOn());
  // The speaker is on by default, which shows as a Speaker port override.
  EXPECT_EQ(session.portOverride(), AudioSession::PortOverride::Speaker);
  detect->setSpeakerOn(false);
  EXPECT_FALSE(detect->speakerOn());
  EXPECT_EQ(session.currentRoute().outputs, std::vector{AudioPortType::BuiltInReceiver});

  session.setHeadphonesConnected(true);
  // With headphones connected the speaker wish is kept but not applied: the override is cleared.
  detect->setSpeakerOn(true);
  EXPECT_TRUE(
      log.has(TLKLogLevelInfo, "detect: set speaker cancelled cause headset or bluetooth is plugged in"));
  EXPECT_EQ(session.portOverride(), AudioSession::PortOverride::None);
  EXPECT_TRUE(detect->isHeadsetPluggedIn());
  EXPECT_FALSE(detect->speakerOn());
  // The wish is applied again when the headset goes.
  session.setHeadphonesConnected(false);
  EXPECT_EQ(session.portOverride(), AudioSession::PortOverride::Speaker);
  EXPECT_TRUE(detect->speakerOn());

  // HFP counts as both Bluetooth input and output; A2DP counts only as output.
  session.setBluetoothOutput(AudioPortType::BluetoothHFP);
  EXPECT_TRUE(detect->isBluetoothPluggedIn());
  EXPECT_TRUE(detect->isBluetoothPluggedOutput());
  session.setBluetoothOutput(AudioPortType::BluetoothA2DP);
  EXPECT_FALSE(detect->isBluetoothPluggedIn());
  EXPECT_TRUE(detect->isBluetoothPluggedOutput());

  detect->stopDetect();
  EXPECT_EQ(session.portOverride(), AudioSession::PortOverride::None);
}

TEST_F(DeviceDetectFixture, SetUpLogsTheSessionAndConfiguresItDespiteFailures) {
  // Only the next SetCategory fails; setup must still activate the session and set a 10 ms buffer.
  session.failNext(AudioSession::Operation::SetCategory, "busy");
  session.setHeadphonesConnected(true);
  make();
  EXPECT_TRUE(log.has(TLKLogLevelError, "detect: setcategory error: busy"));
  EXPECT_TRUE(session.isActive());
  EXPECT_EQ(session.preferredIOBufferDuration(), 0.01);
  // Headphones were connected before setup, so the logged inputs include HeadsetMic and the route
  // shows Headphones.
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "detect: audio session availableInputs: (BuiltInMic, HeadsetMic)"));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "detect: audio session currentRoute outputs: (Headphones)"));
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "detect: audio session availableCategories: ("), 1);
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "detect: audio session availableModes: ("), 1);
}

// The sound card goes away mid-check: the graph is rebuilt, its starts fail and are retried, the
// application is told why, and the level comes back with the card.
TEST_F(DeviceDetectFixture, SoundCardVanishingIsReportedAndTheCheckRecoversWithIt) {
  device->setMicrophone(MicrophoneSource::samples(tone(kRate, kRate, 440, 8000), kRate, true));
  make();
  detect->startDetect();
  EXPECT_GT(maxOf(volumesOver(300)), 1000);

  // Unplugging calls the fixture's loss handler, which resets the media services.
  device->unplug();
  // 1.5 s allows time for the rebuilt graph's failed starts to be reported at least twice before
  // the graph is checked as stopped.
  rt.advance(1500);
  EXPECT_TRUE(log.has(TLKLogLevelInfo,
                      "detect: audio media reset: AVAudioSessionMediaServicesWereResetNotification"));
  ASSERT_GE(listener->errors.size(), 2u);
  EXPECT_EQ(listener->errors[0].first, TLKDeviceDetectError::AudioDevice);
  EXPECT_EQ(listener->errors[0].second,
            "the audio device did not start: the virtual audio device is unplugged; retrying");
  EXPECT_FALSE(detect->audioCapture()->isAUGraphRunning());

  device->plugIn();
  // 2.5 s after plugging in allows time for a retry to start the graph and the level to return.
  rt.advance(2500);
  EXPECT_TRUE(detect->audioCapture()->isAUGraphRunning());
  EXPECT_GT(maxOf(volumesOver(300)), 1000);
}

TEST_F(DeviceDetectFixture, WithoutACameraTheCheckGoesOnWithoutVideo) {
  // An empty folder handed to enumerate yields no camera, so the check must go on with audio only.
  const fs::path noCameras = dir / "dev";
  fs::create_directories(noCameras);
  device->setMicrophone(MicrophoneSource::samples(tone(kRate, kRate, 440, 8000), kRate, true));
  make([noCameras] { return camera::V4L2CaptureDevice::enumerate(noCameras.string()); }, dir);
  detect->startDetect();
  const auto volumes = volumesOver(300);
  ASSERT_EQ(listener->errors.size(), 1u);
  EXPECT_EQ(listener->errors[0].first, TLKDeviceDetectError::Camera);
  EXPECT_EQ(listener->errors[0].second, "no camera found; the check goes on without video");
  EXPECT_GT(maxOf(volumes), 1000);
}

TEST_F(DeviceDetectFixture, PreviewShowsTheCameraUntilItIsSwitchedOff) {
  make();
  auto preview = std::make_shared<ui::View>();
  // The GL view must take the preview's bounds, here 64 by 48.
  preview->setFrame(ui::Rect::make(0, 0, 64, 48));
  detect->setPreview(preview);
  auto view = detect->glView();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->frame(), preview->bounds());
  EXPECT_EQ(view->videoContentMode(), 2);
  EXPECT_FALSE(view->mirrorFrontCamera());
  // Orientation is set before starting, so the first preview frames carry it in their frame
  // context.
  orientation.setOrientation(DeviceOrientationLandscapeLeft);
  EXPECT_EQ(detect->flagDeviceOrientation(), 16);
  detect->startDetect();
  rt.advance(500);
  ASSERT_TRUE(view->imageBuffer());
  EXPECT_TRUE(view->frameContext().forLocalPreview());
  EXPECT_EQ(view->frameContext().deviceOrientation(), 16);

  // Switching the camera off must clear the view's image and stop capture within 200 ms.
  detect->setCameraOn(false);
  rt.advance(200);
  EXPECT_FALSE(view->imageBuffer());
  EXPECT_FALSE(detect->videoCapture()->isRunning());
}

TEST_F(DeviceDetectFixture, PositionOutsideTheCamerasIsStoredOnly) {
  make();
  rt.advance(10);
  // Each 10 ms advance lets scheduled work run; after asking for 3, both capture and the check
  // report 2, and asking for 1 then reads back 1.
  detect->setPosition(3);
  rt.advance(10);
  EXPECT_EQ(detect->videoCapture()->position(), 2);
  EXPECT_EQ(detect->position(), 2);
  detect->setPosition(1);
  rt.advance(10);
  EXPECT_EQ(detect->position(), 1);
}

}  // namespace
}  // namespace tlk::test
