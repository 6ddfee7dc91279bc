/*
 * Plays a YUV4MPEG2 file as NV12 full-range pictures. open parses the header line and checks that
 * at least one whole frame follows. It then decodes that frame as a probe and rewinds to the first
 * frame. Each frame() call reads the next FRAME line and I420 planes into planes_ and interleaves
 * the chroma into a new NV12 picture. When the file ends, frame() seeks back to firstFrame_. The
 * file position is the state every call advances.
 */
#include "Platform/Camera/Y4MFrameSource.h"

#include <charconv>
#include <cstring>
#include <sstream>
#include <vector>

namespace tlk::camera {
namespace {

// Limits both the header line and each FRAME line.
constexpr size_t kMaxHeaderBytes = 1024;

bool fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

// Reads one line of at most kMaxHeaderBytes; false at end of file or for a longer line.
bool readLine(std::ifstream& file, std::string& line) {
  // The newline is not stored. A last line without a newline returns false even though text was
  // read.
  line.clear();
  char c;
  while (file.get(c)) {
    if (c == '\n') return true;
    // The check comes before the append, so a line of exactly 1024 characters passes and one of
    // 1025 fails.
    if (line.size() >= kMaxHeaderBytes) return false;
    line.push_back(c);
  }
  return false;
}

// A decimal size; -1 for anything else (so that it fails the size check).
int parseSize(const std::string& text) {
  int value = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "640" gives 640, while "640x" and an empty value give -1. "-4"
  // parses but then fails the size check.
  return ec == std::errc() && end == text.data() + text.size() ? value : -1;
}

bool parseHeader(const std::string& line, Dimensions& size, double& fps, std::string* error) {
  std::istringstream in(line);
  std::string token;
  in >> token;
  if (token != "YUV4MPEG2") return fail(error, "not a YUV4MPEG2 file");
  // With no C tag, the chroma is taken as 420jpeg.
  std::string chroma = "420jpeg";
  while (in >> token) {
    const char tag = token[0];
    const std::string value = token.substr(1);
    if (tag == 'W') {
      size.width = parseSize(value);
    } else if (tag == 'H') {
      size.height = parseSize(value);
    } else if (tag == 'F') {
      long num = 0, den = 0;
      // For example, F30000:1001 gives about 29.97. A malformed or zero ratio leaves fps
      // unchanged, which is 30 for a new source.
      if (std::sscanf(value.c_str(), "%ld:%ld", &num, &den) == 2 && num > 0 && den > 0)
        fps = double(num) / den;
    } else if (tag == 'C') {
      chroma = value;
    }
  }
  // Even sides make the chroma planes exactly w/2 by h/2, which the frame size and the interleave
  // loop rely on.
  if (size.width < 2 || size.height < 2 || size.width > codec::PixelBuffer::kMaxDimension ||
      size.height > codec::PixelBuffer::kMaxDimension || size.width % 2 || size.height % 2) {
    return fail(error, "unsupported picture size");
  }
  // 8-bit 4:2:0 only, whatever the chroma siting.
  if (chroma != "420" && chroma != "420jpeg" && chroma != "420mpeg2" && chroma != "420paldv") {
    return fail(error, "chroma " + chroma + " is not 8-bit 4:2:0");
  }
  return true;
}

}  // namespace

std::unique_ptr<Y4MFrameSource> Y4MFrameSource::open(const std::string& path, std::string* error) {
  std::unique_ptr<Y4MFrameSource> source(new Y4MFrameSource());
  source->file_.open(path, std::ios::binary);
  if (!source->file_) {
    fail(error, "cannot open " + path);
    return nullptr;
  }
  std::string header;
  if (!readLine(source->file_, header) || !parseHeader(header, source->size_, source->frameRate_, error)) {
    // parseHeader's own reason is kept. Only a failed line read gets the generic "no header".
    if (error && error->empty()) *error = "no header";
    return nullptr;
  }
  source->firstFrame_ = source->file_.tellg();
  const size_t w = size_t(source->size_.width), h = size_t(source->size_.height);
  // I420 size: for 640x480 that is 307200 luma bytes plus 2 × 320 × 240 = 153600 chroma bytes,
  // 460800 in all.
  const size_t frameBytes = w * h + 2 * (w / 2) * (h / 2);
  // The size comes from the file: hold memory for a frame only once the file holds one.
  source->file_.seekg(0, std::ios::end);
  const auto fileEnd = source->file_.tellg();
  // This check ignores the FRAME line's bytes. The probe read below catches a file that falls
  // short because of them.
  if (fileEnd < source->firstFrame_ || size_t(fileEnd - source->firstFrame_) < frameBytes) {
    fail(error, "no whole frame");
    return nullptr;
  }
  source->file_.seekg(source->firstFrame_);
  // Sized once; every readFrame reuses this buffer.
  source->planes_.resize(frameBytes);
  auto probe = codec::PixelBuffer::create(source->size_.width, source->size_.height,
                                          codec::PixelFormat::NV12FullRange);
  // The probe proves that a FRAME marker and a full set of planes can actually be read.
  if (!probe || !source->readFrame(*probe)) {
    fail(error, "no whole frame");
    return nullptr;
  }
  source->file_.clear();
  source->file_.seekg(source->firstFrame_);
  return source;
}

// A marker only has to begin with "FRAME", so frame parameters after it are accepted. A failed
// marker or plane read returns before the picture is touched.
bool Y4MFrameSource::readFrame(codec::PixelBuffer& picture) {
  std::string marker;
  if (!readLine(file_, marker) || marker.rfind("FRAME", 0) != 0) return false;
  if (!file_.read(planes_.data(), std::streamsize(planes_.size()))) return false;
  const int w = size_.width, h = size_.height;
  const auto* y = reinterpret_cast<const uint8_t*>(planes_.data());
  const uint8_t* u = y + size_t(w) * h;
  const uint8_t* v = u + size_t(w / 2) * (h / 2);
  // The rows are copied one by one because the picture's row stride may be wider than the width.
  for (int row = 0; row < h; ++row) {
    std::memcpy(picture.baseAddressOfPlane(0) + size_t(row) * picture.bytesPerRowOfPlane(0),
                y + size_t(row) * w, size_t(w));
  }
  // U and V are interleaved into plane 1. For a width of 4, each output row reads U0 V0 U1 V1.
  for (int row = 0; row < h / 2; ++row) {
    uint8_t* out = picture.baseAddressOfPlane(1) + size_t(row) * picture.bytesPerRowOfPlane(1);
    for (int x = 0; x < w / 2; ++x) {
      out[2 * x] = u[size_t(row) * (w / 2) + x];
      out[2 * x + 1] = v[size_t(row) * (w / 2) + x];
    }
  }
  return true;
}

// The requested size and numbers are ignored. Each call allocates a fresh picture at the file's
// size.
std::shared_ptr<codec::PixelBuffer> Y4MFrameSource::frame(int64_t /*frameNumber*/, Dimensions /*size*/,
                                                          int64_t /*captureWallMs*/) {
  auto picture = codec::PixelBuffer::create(size_.width, size_.height, codec::PixelFormat::NV12FullRange);
  if (!picture) return nullptr;
  if (readFrame(*picture)) return picture;
  // End of the file: start again from the first frame.
  file_.clear();
  file_.seekg(firstFrame_);
  return readFrame(*picture) ? picture : nullptr;
}

}  // namespace tlk::camera
