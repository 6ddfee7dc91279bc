#pragma once

#include <memory>
#include <vector>

#include "Platform/GL/GLTexture.h"

namespace tlk::codec {
class PixelBuffer;
}

namespace tlk::gl {

class GLContext;

// A BGRA picture paired with a texture of the same size. Draw into the texture through a
// framebuffer, then `syncPicture` copies the result into the picture, which can be encoded or
// shown like any camera picture.
class GLRenderTarget {
 public:
  GLRenderTarget(std::shared_ptr<GLContext> context, std::shared_ptr<codec::PixelBuffer> picture,
                 std::shared_ptr<GLTexture> texture, uint32_t readFramebuffer);
  ~GLRenderTarget();
  GLRenderTarget(const GLRenderTarget&) = delete;
  GLRenderTarget& operator=(const GLRenderTarget&) = delete;

  const std::shared_ptr<codec::PixelBuffer>& picture() const { return picture_; }
  const GLTexture& texture() const { return *texture_; }

  // Reads the texture back into the picture; the framebuffer binding is left as it was.
  int syncPicture();

 private:
  std::shared_ptr<GLContext> context_;
  std::shared_ptr<codec::PixelBuffer> picture_;
  std::shared_ptr<GLTexture> texture_;
  uint32_t readFramebuffer_;
  std::vector<uint8_t> scratch_;  // rows without the picture's padding
};

}  // namespace tlk::gl
