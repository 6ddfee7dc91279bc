/*
 * Implements the ExtAudioFile calls over libsndfile, with the Speex resampler for reading at
 * another rate. Create and Open build a handle that holds the open SNDFILE, its SF_INFO, the
 * file's format and the client format. SetProperty replaces the client format and, only when
 * reading at a different rate, builds a one-channel resampler. Read takes one of three paths:
 * resampled mono, channels as stored, or mixed down to mono at the file's rate. Write hands 16-bit
 * frames straight to libsndfile, and Dispose closes the file and frees the resampler and the
 * handle.
 */
#include "Platform/Audio/ExtAudioFile.h"

#include <sndfile.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace tlk {

// pendingMono carries mono samples from one read to the next only on the resampled path; the plain
// mono path clears it before and after each read.
struct OpaqueExtAudioFile {
  SNDFILE* file = nullptr;
  bool writing = false;
  SF_INFO info{};
  AudioStreamBasicDescription fileFormat;
  AudioStreamBasicDescription clientFormat;
  SpeexResamplerState* resampler = nullptr;  // reading at a client rate other than the file's
  std::vector<int16_t> fileFrames;           // interleaved, as read from the file
  std::vector<int16_t> pendingMono;          // read but not yet resampled
  // Set once readMono returns false; after that readResampled only drains what is left in
  // pendingMono.
  bool endOfFile = false;
};

namespace {

// More than any file a person records; keeps per-read buffers small.
constexpr int kMaxChannels = 64;
// Frames pulled from the file each time the resampled path refills pendingMono.
constexpr uint32_t kChunkFrames = 1024;

// libsndfile's own format errors take precedence, then the errno saved right after sf_open; any
// other errno becomes kAudioFileErrIO.
OSStatus statusOfOpenFailure(int savedErrno) {
  const int error = sf_error(nullptr);
  if (error == SF_ERR_UNRECOGNISED_FORMAT || error == SF_ERR_MALFORMED_FILE) return kAudioFileErrInvalidFile;
  if (error == SF_ERR_UNSUPPORTED_ENCODING) return kAudioFileErrUnsupportedFileType;
  switch (savedErrno) {
    case ENOENT:
    case ENOTDIR:
      return kAudioFileErrNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kAudioFileErrPermissions;
    default:
      return kAudioFileErrIO;
  }
}

// Any channel count and rate pass if samples are signed 16-bit, one frame per packet, two bytes
// per channel; stereo, for example, needs bytesPerFrame 4.
bool isClientPcm16(const AudioStreamBasicDescription& f) {
  return f.formatID == kAudioFormatLinearPCM && f.bitsPerChannel == 16 && f.channelsPerFrame >= 1 &&
         (f.formatFlags & kAudioFormatFlagIsSignedInteger) && f.bytesPerFrame == 2 * f.channelsPerFrame &&
         f.framesPerPacket == 1 && f.sampleRate > 0;
}

// The file's format as the caller sees it: the stored sample width (float data reads as 32 bits).
AudioStreamBasicDescription describeFile(const SF_INFO& info) {
  // Subtypes not listed below, PCM_16 among them, are described as 16-bit signed integers.
  uint32_t bits = 16;
  uint32_t flags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      bits = 8;
      break;
    case SF_FORMAT_PCM_24:
      bits = 24;
      break;
    case SF_FORMAT_PCM_32:
      bits = 32;
      break;
    case SF_FORMAT_FLOAT:
      bits = 32;
      flags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
      break;
    case SF_FORMAT_DOUBLE:
      bits = 64;
      flags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
      break;
    default:
      break;
  }
  // Frame size is bits / 8 per channel: 24-bit stereo gives 3 * 2 = 6 bytes.
  const auto channels = uint32_t(info.channels);
  return {.sampleRate = double(info.samplerate),
          .formatID = kAudioFormatLinearPCM,
          .formatFlags = flags,
          .bytesPerPacket = bits / 8 * channels,
          .framesPerPacket = 1,
          .bytesPerFrame = bits / 8 * channels,
          .channelsPerFrame = channels,
          .bitsPerChannel = bits};
}

// 0 means no supported container; Create reports it as an unsupported file type.
int containerOf(uint32_t fileType) {
  if (fileType == kAudioFileCAFType) return SF_FORMAT_CAF;
  if (fileType == kAudioFileWAVEType) return SF_FORMAT_WAV;
  return 0;
}

// The pointer is reset so a later SetProperty or Dispose does not destroy the same resampler
// again.
void dropResampler(ExtAudioFileRef file) {
  if (file->resampler) speex_resampler_destroy(file->resampler);
  file->resampler = nullptr;
}

// Up to `frames` frames of the file mixed to mono and appended to `out`; false at the end.
bool readMono(ExtAudioFileRef file, uint32_t frames, std::vector<int16_t>& out) {
  // Open refuses more than kMaxChannels channels, so a 32-bit sum of 16-bit samples stays far from
  // overflow.
  const int channels = file->info.channels;
  // The scratch is resized to each request, so it keeps the capacity of the largest request and is
  // reused.
  file->fileFrames.resize(size_t(frames) * size_t(channels));
  const sf_count_t got = sf_readf_short(file->file, file->fileFrames.data(), frames);
  // Zero frames or a negative error count both mean there is nothing more to read.
  if (got <= 0) return false;
  for (sf_count_t i = 0; i < got; ++i) {
    // Channels are summed and divided by the count, truncating toward zero: left 3 and right -2
    // give 1 / 2 = 0.
    int32_t sum = 0;
    for (int c = 0; c < channels; ++c) sum += file->fileFrames[size_t(i * channels + c)];
    out.push_back(int16_t(sum / channels));
  }
  return true;
}

// Fills `out` with client frames at the client rate; returns how many.
uint32_t readResampled(ExtAudioFileRef file, int16_t* out, uint32_t frames) {
  // Loops until the request is met: refills pendingMono with a chunk when it is empty, lets the
  // resampler take what it can, then erases the consumed input so the rest waits for the next
  // call.
  uint32_t produced = 0;
  while (produced < frames) {
    if (file->pendingMono.empty() && !file->endOfFile) {
      file->endOfFile = !readMono(file, kChunkFrames, file->pendingMono);
    }
    // Nothing buffered and the file exhausted: return what was produced, possibly fewer frames
    // than asked.
    if (file->pendingMono.empty()) break;
    spx_uint32_t inLength = spx_uint32_t(file->pendingMono.size());
    // Both lengths are in-out: speex sets them to the samples consumed and written.
    spx_uint32_t outLength = frames - produced;
    speex_resampler_process_int(file->resampler, 0, file->pendingMono.data(), &inLength, out + produced,
                                &outLength);
    file->pendingMono.erase(file->pendingMono.begin(), file->pendingMono.begin() + inLength);
    produced += outLength;
    // Stops the loop if the resampler neither consumed nor produced anything.
    if (inLength == 0 && outLength == 0) break;
  }
  return produced;
}

}  // namespace

// Checks arguments, container, client format, an existing file and the parent folder, each with
// its own status, before libsndfile is called. The file is always stored as 16-bit PCM, and the
// client format starts equal to it.
OSStatus ExtAudioFileCreateWithPath(const std::string& path, uint32_t fileType,
                                    const AudioStreamBasicDescription& fileFormat, uint32_t flags,
                                    ExtAudioFileRef* outFile) {
  if (!outFile || path.empty()) return kAudioErrBadParameter;
  const int container = containerOf(fileType);
  if (container == 0) return kAudioFileErrUnsupportedFileType;
  if (!isClientPcm16(fileFormat) || fileFormat.channelsPerFrame > kMaxChannels) return kAudioErrBadFormat;
  std::error_code ignored;
  // If the existence check itself fails, the file is treated as absent.
  if (!(flags & kAudioFileFlagsEraseFile) && std::filesystem::exists(path, ignored)) {
    return kAudioFileErrExists;
  }
  const auto folder = std::filesystem::absolute(path, ignored).parent_path();
  if (!std::filesystem::is_directory(folder, ignored)) return kAudioFileErrNotFound;
  SF_INFO info{};
  info.samplerate = int(fileFormat.sampleRate);
  info.channels = int(fileFormat.channelsPerFrame);
  info.format = container | SF_FORMAT_PCM_16;
  // Cleared so statusOfOpenFailure sees only an errno left by this sf_open.
  errno = 0;
  SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!sf) return statusOfOpenFailure(errno);
  auto* file = new OpaqueExtAudioFile;
  file->file = sf;
  file->writing = true;
  file->info = info;
  file->fileFormat = describeFile(info);
  file->clientFormat = file->fileFormat;
  *outFile = file;
  return noErr;
}

// Opens for reading and starts the client format at the file's rate and channel count, so a caller
// that sets nothing reads frames as they are stored.
OSStatus ExtAudioFileOpenWithPath(const std::string& path, ExtAudioFileRef* outFile) {
  if (!outFile || path.empty()) return kAudioErrBadParameter;
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) return kAudioFileErrNotFound;
  SF_INFO info{};
  errno = 0;
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  if (!sf) return statusOfOpenFailure(errno);
  // Read paths size buffers by channel count, so counts above kMaxChannels and non-positive rates
  // are refused here.
  if (info.channels <= 0 || info.channels > kMaxChannels || info.samplerate <= 0) {
    sf_close(sf);
    return kAudioFileErrInvalidFile;
  }
  auto* file = new OpaqueExtAudioFile;
  file->file = sf;
  file->info = info;
  file->fileFormat = describeFile(info);
  // Starts from the mono 16-bit description at the file's rate and widens it to the file's channel
  // count.
  file->clientFormat = linearPcm16Mono(info.samplerate);
  file->clientFormat.channelsPerFrame = uint32_t(info.channels);
  file->clientFormat.bytesPerFrame = file->clientFormat.bytesPerPacket = 2 * uint32_t(info.channels);
  *outFile = file;
  return noErr;
}

// Any property other than FileDataFormat yields the client format; the size must hold a full
// description and is set to the bytes copied.
OSStatus ExtAudioFileGetProperty(ExtAudioFileRef file, ExtAudioFileProperty property, uint32_t* ioDataSize,
                                 void* outData) {
  if (!file || !ioDataSize || !outData || *ioDataSize < sizeof(AudioStreamBasicDescription)) {
    return kAudioErrBadParameter;
  }
  const AudioStreamBasicDescription& format =
      property == ExtAudioFileProperty::FileDataFormat ? file->fileFormat : file->clientFormat;
  std::memcpy(outData, &format, sizeof format);
  *ioDataSize = sizeof format;
  return noErr;
}

OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFileProperty property, uint32_t dataSize,
                                 const void* data) {
  if (!file || !data || dataSize != sizeof(AudioStreamBasicDescription)) return kAudioErrBadParameter;
  if (property != ExtAudioFileProperty::ClientDataFormat) return kAudioErrBadProperty;
  AudioStreamBasicDescription format;
  std::memcpy(&format, data, sizeof format);
  if (!isClientPcm16(format)) return kAudioErrBadFormat;
  // Only rate and channel count are compared; sample width may differ from the file's.
  const bool sameLayout = format.sampleRate == file->fileFormat.sampleRate &&
                          format.channelsPerFrame == file->fileFormat.channelsPerFrame;
  // Writing converts only the sample width, so rate and channel count must match the file.
  if (file->writing && !sameLayout) return kAudioErrBadFormat;
  // Reading mixes any file down to mono; other channel counts are read as they are stored.
  if (!file->writing && !sameLayout && format.channelsPerFrame != 1) return kAudioErrBadFormat;
  // The old resampler and any buffered mono samples are dropped before the new format applies.
  dropResampler(file);
  file->pendingMono.clear();
  // Reaching here with a different rate means the client is mono, since other channel counts were
  // refused; a 44100 Hz file read at 16000 Hz gets a 44100-to-16000 resampler.
  if (!file->writing && format.sampleRate != file->fileFormat.sampleRate) {
    int error = 0;
    file->resampler =
        speex_resampler_init(1, spx_uint32_t(file->fileFormat.sampleRate), spx_uint32_t(format.sampleRate),
                             SPEEX_RESAMPLER_QUALITY_DEFAULT, &error);
    if (!file->resampler) return kAudioErrBadFormat;
    // Skips the resampler's startup zeros so output begins with the file's first samples.
    speex_resampler_skip_zeros(file->resampler);
  }
  file->clientFormat = format;
  return noErr;
}

OSStatus ExtAudioFileRead(ExtAudioFileRef file, uint32_t* ioNumberFrames, AudioBufferList* ioData) {
  if (!file || !ioNumberFrames || !ioData || ioData->numberBuffers != 1 || !ioData->buffers[0].data) {
    return kAudioErrBadParameter;
  }
  if (file->writing) return kAudioFileErrNotOpenForReading;
  AudioBuffer& buffer = ioData->buffers[0];
  const uint32_t bytesPerFrame = file->clientFormat.bytesPerFrame;
  // Limited by both the request and the buffer: 512 frames asked into 800 bytes of stereo (4 bytes
  // per frame) reads at most 200.
  const uint32_t frames = std::min(*ioNumberFrames, buffer.dataByteSize / bytesPerFrame);
  auto* out = static_cast<int16_t*>(buffer.data);
  uint32_t got = 0;
  if (file->resampler) {
    got = readResampled(file, out, frames);
  } else if (file->clientFormat.channelsPerFrame == file->fileFormat.channelsPerFrame) {
    const sf_count_t read = sf_readf_short(file->file, out, frames);
    // A short count is not an error; only a negative count is an I/O failure.
    if (read < 0) return kAudioFileErrIO;
    got = uint32_t(read);
  } else {
    // Mixing down at the file's rate reuses pendingMono as scratch and loops until enough frames
    // or the end of the file.
    std::vector<int16_t>& mono = file->pendingMono;
    mono.clear();
    while (mono.size() < frames && readMono(file, uint32_t(frames - mono.size()), mono)) {
    }
    got = uint32_t(mono.size());
    std::copy(mono.begin(), mono.end(), out);
    mono.clear();
  }
  *ioNumberFrames = got;
  // At the end of the file got is 0, so both the frame count and the byte size come back as zero.
  buffer.dataByteSize = got * bytesPerFrame;
  buffer.numberChannels = file->clientFormat.channelsPerFrame;
  return noErr;
}

// Zero frames succeed before the buffer is looked at; a partial write reports kAudioFileErrIO.
OSStatus ExtAudioFileWrite(ExtAudioFileRef file, uint32_t numberFrames, const AudioBufferList* ioData) {
  if (!file || !ioData || ioData->numberBuffers != 1) return kAudioErrBadParameter;
  if (!file->writing) return kAudioFileErrNotOpenForWriting;
  const AudioBuffer& buffer = ioData->buffers[0];
  if (numberFrames == 0) return noErr;
  if (!buffer.data || buffer.dataByteSize < numberFrames * file->clientFormat.bytesPerFrame) {
    return kAudioErrBadParameter;
  }
  const sf_count_t written =
      sf_writef_short(file->file, static_cast<const int16_t*>(buffer.data), numberFrames);
  return written == sf_count_t(numberFrames) ? noErr : kAudioFileErrIO;
}

OSStatus ExtAudioFileDispose(ExtAudioFileRef file) {
  if (!file) return kAudioErrBadParameter;
  // The handle is freed even when closing fails, so it must not be used again either way.
  const int closed = sf_close(file->file);
  dropResampler(file);
  delete file;
  return closed == 0 ? noErr : kAudioFileErrIO;
}

}  // namespace tlk
