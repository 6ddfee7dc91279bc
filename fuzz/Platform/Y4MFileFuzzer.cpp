#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Platform/Camera/Y4MFrameSource.h"

// The camera reads files; each input is written to one scratch file of this process first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/tlk-fuzz-y4m-" + std::to_string(::getpid()) + ".y4m";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  std::string error;
  auto source = tlk::camera::Y4MFrameSource::open(path, &error);
  if (!source) {
    if (error.empty()) std::abort();  // every refusal says why
    return 0;
  }
  const auto native = source->nativeSize();
  if (!native) std::abort();
  // Three frames: past the end, the file plays again from its first frame.
  for (int i = 0; i < 3; ++i) {
    auto picture = source->frame(i, *native, 0);
    if (!picture || picture->width() != native->width || picture->height() != native->height) std::abort();
  }
  return 0;
}
