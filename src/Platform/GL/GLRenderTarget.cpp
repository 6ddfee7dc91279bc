#include "Platform/GL/GLRenderTarget.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstring>

#include "Platform/Codec/PixelBuffer.h"
#include "Platform/GL/GLContext.h"

namespace tlk::gl {

GLRenderTarget::GLRenderTarget(std::shared_ptr<GLContext> context,
                               std::shared_ptr<codec::PixelBuffer> picture,
                               std::shared_ptr<GLTexture> texture, uint32_t readFramebuffer)
    : context_(std::move(context)),
      picture_(std::move(picture)),
      texture_(std::move(texture)),
      readFramebuffer_(readFramebuffer) {}

GLRenderTarget::~GLRenderTarget() {
  if (context_->makeCurrent()) glDeleteFramebuffers(1, &readFramebuffer_);
}

int GLRenderTarget::syncPicture() {
  if (!context_->makeCurrent()) return kTextureContextLost;
  // Someone (an encoder) still holds the last result: give this one its own memory rather than
  // change pixels under the holder.
  if (picture_.use_count() > 1) {
    picture_ = codec::PixelBuffer::create(picture_->width(), picture_->height(), codec::PixelFormat::BGRA);
  }
  const int width = picture_->width();
  const int height = picture_->height();
  const size_t rowBytes = size_t(width) * 4;
  const size_t stride = picture_->bytesPerRowOfPlane(0);
  uint8_t* base = picture_->baseAddressOfPlane(0);

  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_FRAMEBUFFER, readFramebuffer_);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // Framebuffer row 0 is the picture's first row: the texture was drawn with t = 0 at y = -1.
  if (stride == rowBytes) {
    glReadPixels(0, 0, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, base);
  } else {
    scratch_.resize(rowBytes * size_t(height));
    glReadPixels(0, 0, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, scratch_.data());
    for (int y = 0; y < height; ++y) {
      std::memcpy(base + size_t(y) * stride, scratch_.data() + size_t(y) * rowBytes, rowBytes);
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
  return glGetError() == GL_NO_ERROR ? kTextureSuccess : kTextureAllocationFailed;
}

}  // namespace tlk::gl
