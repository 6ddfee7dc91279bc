// Recording the microphone into a temporary file and playing a file back.
#include <atomic>
#include <ctime>
#include <filesystem>

#include "DeviceDetect/TLKAudioReader.h"
#include "DeviceDetect/TLKAudioWriter.h"
#include "DeviceDetect/TLKDeviceDetect.h"
#include "Runtime/Format.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

namespace {

// "20261213T182501.123-7": the wall time to the millisecond, and a count that keeps two recordings
// started within one millisecond (or one virtual instant) apart.
std::string recordingDateText(int64_t wallMs) {
  static std::atomic<uint64_t> sequence{0};
  const std::time_t seconds = std::time_t(wallMs / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
  return format("%s.%03d-%llu", text, int(wallMs % 1000), (unsigned long long)++sequence);
}

}  // namespace

void TLKDeviceDetect::startRecordVoice() {
  const auto account = env_.service.loginManager().activeAccount();
  const int64_t vuid = account ? account->vuid : 0;
  const std::string name = format("px-detectRecord-%lld-%@.caf", (long long)vuid,
                                  recordingDateText(env_.service.runtime().clock().wallMs()));
  const std::string path = (env_.temporaryDirectory / name).string();
  {
    std::lock_guard lock(mutex_);
    recordFilePath_ = path;
    // A recording in progress goes on into its own file.
    if (audioWriter_) return;
  }
  auto writer = std::make_shared<TLKAudioWriter>(logger());
  if (!writer->createFile(path, kAudioFileCAFType, linearPcm16Mono(env_.sampleRate))) {
    report(TLKDeviceDetectError::Recording, "the recording " + path + " cannot be created");
  }
  std::lock_guard lock(mutex_);
  audioWriter_ = std::move(writer);
}

void TLKDeviceDetect::stopRecordVoice() {
  std::shared_ptr<TLKAudioWriter> writer;
  {
    std::lock_guard lock(mutex_);
    writer = std::move(audioWriter_);
  }
  if (writer) writer->closeFile();
}

void TLKDeviceDetect::startPlayVoice(const std::string& path) {
  if (path.empty()) return;
  if (audioReader()) stopPlayVoice();
  {
    std::lock_guard lock(mutex_);
    playVoicePath_ = path;
  }
  auto reader = std::make_shared<TLKAudioReader>(logger());
  if (!reader->openFile(path, linearPcm16Mono(env_.sampleRate))) {
    report(TLKDeviceDetectError::Playback, "the file " + path + " cannot be played");
  }
  std::lock_guard lock(mutex_);
  audioReader_ = std::move(reader);
}

void TLKDeviceDetect::stopPlayVoice() {
  std::shared_ptr<TLKAudioReader> reader;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    reader = std::move(audioReader_);
    path = playVoicePath_;
  }
  if (reader) reader->closeFile();
  // Only the check's own recordings are removed once played.
  if (std::filesystem::path(path).filename().string().starts_with(kRecordFilePrefix)) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

}  // namespace tlk
