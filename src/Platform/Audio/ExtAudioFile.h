#pragma once

#include <cstdint>
#include <string>

#include "Platform/Audio/AudioTypes.h"

// Sound files through a client format: a file is created in, or opened with, a format of its own,
// and the caller reads and writes 16-bit interleaved PCM in the client format it sets. Reading
// converts the sample format, mixes down to one channel and resamples; writing converts the sample
// format only (a client rate or channel count other than the file's is refused). Built on libsndfile.
// Every call returns a status (noErr = 0) and never throws.
namespace tlk {

struct OpaqueExtAudioFile;
using ExtAudioFileRef = OpaqueExtAudioFile*;  // owned by the caller until ExtAudioFileDispose

inline constexpr uint32_t kAudioFileCAFType = fourCharCode("caff");
inline constexpr uint32_t kAudioFileWAVEType = fourCharCode("WAVE");
inline constexpr uint32_t kAudioFileFlagsEraseFile = 1;
// A file's samples stored as floating point (its format only; clients read and write integers).
inline constexpr uint32_t kAudioFormatFlagIsFloat = 1;

enum ExtAudioFileStatus : OSStatus {
  kAudioFileErrNotFound = -71020,
  kAudioFileErrPermissions = -71021,
  kAudioFileErrUnsupportedFileType = -71022,
  kAudioFileErrInvalidFile = -71023,
  kAudioFileErrIO = -71024,
  kAudioFileErrExists = -71025,
  kAudioFileErrNotOpenForWriting = -71026,
  kAudioFileErrNotOpenForReading = -71027,
};

enum class ExtAudioFileProperty : uint32_t {
  FileDataFormat,    // AudioStreamBasicDescription, read only: the file's own format
  ClientDataFormat,  // AudioStreamBasicDescription: what the caller reads or writes
};

// Without kAudioFileFlagsEraseFile an existing file is kept and the call fails.
OSStatus ExtAudioFileCreateWithPath(const std::string& path, uint32_t fileType,
                                    const AudioStreamBasicDescription& fileFormat, uint32_t flags,
                                    ExtAudioFileRef* outFile);
OSStatus ExtAudioFileOpenWithPath(const std::string& path, ExtAudioFileRef* outFile);
OSStatus ExtAudioFileGetProperty(ExtAudioFileRef file, ExtAudioFileProperty property, uint32_t* ioDataSize,
                                 void* outData);
OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFileProperty property, uint32_t dataSize,
                                 const void* data);
// Reads up to *ioNumberFrames client frames into the list's one buffer (at most what it holds); sets
// *ioNumberFrames and the buffer's byte size to what was read, 0 at the end of the file.
OSStatus ExtAudioFileRead(ExtAudioFileRef file, uint32_t* ioNumberFrames, AudioBufferList* ioData);
OSStatus ExtAudioFileWrite(ExtAudioFileRef file, uint32_t numberFrames, const AudioBufferList* ioData);
// Completes the file's header and releases it.
OSStatus ExtAudioFileDispose(ExtAudioFileRef file);

}  // namespace tlk
