/*
 * Tests the audio reader and writer on files in the fixture's own folder. writeStereoWav writes
 * through libsndfile, so the reader is checked against a file it did not write. readAll drains a
 * reader in 10 ms blocks. The cases cover conversion of a 44.1 kHz stereo file to 48 kHz mono, a
 * read larger than the reader's buffer, and the writer replacing a file, with both classes
 * refusing an empty path.
 */
#include <sndfile.h>

#include <vector>

#include "DeviceDetect/TLKAudioReader.h"
#include "DeviceDetect/TLKAudioWriter.h"
#include "DeviceDetectFixture.h"
#include "Platform/Audio/WavFile.h"
#include "Support/AudioSignals.h"

namespace tlk::test {
namespace {

using AudioFileTest = DeviceDetectFixture;

void writeStereoWav(const std::string& path, const std::vector<int16_t>& mono, int32_t rate) {
  std::vector<int16_t> stereo;
  // Each mono sample goes to both channels, so the frame count passed below is mono.size().
  for (int16_t s : mono) stereo.insert(stereo.end(), {s, s});
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // A fatal assertion in a void helper returns from the helper only; the test body goes on.
  ASSERT_NE(file, nullptr);
  sf_writef_short(file, stereo.data(), sf_count_t(mono.size()));
  sf_close(file);
}

// Everything the reader gives in 10 ms blocks until it reports the end.
std::vector<int16_t> readAll(TLKAudioReader& reader, int32_t rate) {
  std::vector<int16_t> out;
  // rate / 100 samples is 10 ms, 480 at 48000; readData takes bytes, twice the sample count.
  std::vector<int16_t> block(size_t(rate / 100));
  while (reader.fileReading() && reader.readData(block.data(), uint32_t(block.size() * 2))) {
    // Checked again after the read, so the block whose read reports the end is not kept.
    if (reader.fileReading()) out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

TEST_F(AudioFileTest, ReaderDeliversAnyFileInTheAskedFormat) {
  const std::string path = (dir / "tone.wav").string();
  // 22050 samples at 44100 Hz is half a second, so about 24000 samples come back at 48000, within
  // one 480-sample block.
  writeStereoWav(path, tone(44100, 22050, 1000, 10000), 44100);
  TLKAudioReader reader(sdwan.logger());
  ASSERT_TRUE(reader.openFile(path, linearPcm16Mono(kRate)));
  EXPECT_EQ(reader.fileFormat().sampleRate, 44100);
  EXPECT_EQ(reader.fileFormat().channelsPerFrame, 2u);
  const auto samples = readAll(reader, kRate);
  EXPECT_NEAR(double(samples.size()), kRate / 2.0, kRate / 100.0);
  // Samples 1000 to 5800 are measured, past the start of the converted output.
  EXPECT_GT(toneAmplitude(std::span(samples).subspan(1000, 4800), kRate, 1000), 8000);
  EXPECT_EQ(log.countStarting(TLKLogLevelWarning, "Audio reader: audio file read end"), 1);
  // Filled with 7 so the check below shows that a read after the end zeroes the whole buffer.
  std::vector<int16_t> after(480, 7);
  EXPECT_FALSE(reader.readData(after.data(), 960));
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(AudioFileTest, ReadLargerThanTheBufferFillsWhatTheBufferHolds) {
  const std::string path = (dir / "long.caf").string();
  TLKAudioWriter writer(sdwan.logger());
  ASSERT_TRUE(writer.createFile(path, kAudioFileCAFType, linearPcm16Mono(kRate)));
  const auto signal = tone(kRate, kRate, 300, 9000);
  writer.writeAudioData(signal.data(), uint32_t(signal.size() * 2));
  writer.closeFile();

  TLKAudioReader reader(sdwan.logger());
  ASSERT_TRUE(reader.openFile(path, linearPcm16Mono(kRate)));
  std::vector<int16_t> big(50000, 7);
  // 50000 samples is 100000 bytes against a 48000-sample file; only kBufferBytes / 2 samples are
  // filled from the file and the rest come back zero.
  ASSERT_TRUE(reader.readData(big.data(), uint32_t(big.size() * 2)));
  const size_t held = TLKAudioReader::kBufferBytes / 2;
  EXPECT_TRUE(std::equal(signal.begin(), signal.begin() + std::ptrdiff_t(held), big.begin()));
  EXPECT_TRUE(std::all_of(big.begin() + std::ptrdiff_t(held), big.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(AudioFileTest, WriterReplacesAnExistingFileAndRefusesAnEmptyPath) {
  const std::string path = (dir / "again.caf").string();
  // The second pass writes the same path; reading back 880 Hz alone shows the file was replaced
  // rather than appended to.
  for (double hz : {440.0, 880.0}) {
    TLKAudioWriter writer(sdwan.logger());
    ASSERT_TRUE(writer.createFile(path, kAudioFileCAFType, linearPcm16Mono(kRate)));
    const auto signal = tone(kRate, kRate / 10, hz, 9000);
    writer.writeAudioData(signal.data(), uint32_t(signal.size() * 2));
  }  // the writer closes its file when dropped
  const auto written = readMonoAudioFile(path);
  ASSERT_TRUE(written);
  // kRate / 10 is 4800 samples, 100 ms of the second tone.
  EXPECT_EQ(written->samples, tone(kRate, kRate / 10, 880, 9000));

  TLKAudioWriter writer(sdwan.logger());
  // Both an empty-path create and an empty-path open must fail and log an error.
  EXPECT_FALSE(writer.createFile("", kAudioFileCAFType, linearPcm16Mono(kRate)));
  EXPECT_TRUE(log.has(TLKLogLevelError, "Audio writer: file path is empty"));
  TLKAudioReader reader(sdwan.logger());
  EXPECT_FALSE(reader.openFile("", linearPcm16Mono(kRate)));
  EXPECT_TRUE(log.has(TLKLogLevelError, "Audio reader: file path is empty"));
}

}  // namespace
}  // namespace tlk::test
