/*
 * Renders a view into an off-screen framebuffer whose colour attachment is an RGBA texture of the
 * view's size in pixels, and can read that framebuffer back. `display` goes through
 * `bindDrawable`, which builds the framebuffer on first use or after a size change, before
 * `drawInRect` runs. `snapshot` reads the framebuffer and flips its rows so the top row comes
 * first.
 */
#include "Platform/GL/GLView.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/GL/GLContext.h"

namespace tlk::gl {

uint32_t RGBAPixels::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  // Rows are width*4 bytes, top first. For example, with width 2, pixel (1,0) starts at byte 4,
  // and bytes 11 22 33 44 (hex) give 0x11223344.
  const uint8_t* p = bytes.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

GLView::GLView(ui::Rect frame) : frame_(frame) {}

GLView::~GLView() {
  deleteDrawable();
}

void GLView::setWindow(std::optional<std::string> window) {
  window_ = std::move(window);
  didMoveToWindow();
}

void GLView::setContext(std::shared_ptr<GLContext> context) {
  if (context == context_) return;
  // The names belong to the old context, so they are released while it is still set.
  deleteDrawable();
  context_ = std::move(context);
}

int GLView::drawableWidth() const {
  // lround rounds halves away from zero, so 50.25 points at scale 2 gives 101 pixels; max keeps a
  // negative frame at 0.
  return std::max(0, int(std::lround(frame_.width() * scale_)));
}

int GLView::drawableHeight() const {
  return std::max(0, int(std::lround(frame_.height() * scale_)));
}

bool GLView::bindDrawable() {
  if (!context_ || !context_->makeCurrent()) return false;
  const int width = drawableWidth();
  const int height = drawableHeight();
  if (width == 0 || height == 0) return false;
  // The framebuffer is rebuilt only when it is absent or the rounded size has changed; the old
  // names are released first.
  if (framebuffer_ == 0 || width != framebufferWidth_ || height != framebufferHeight_) {
    deleteDrawable();
    glGenTextures(1, &colorTexture_);
    glBindTexture(GL_TEXTURE_2D, colorTexture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTexture_, 0);
    // On an incomplete framebuffer the size stays unrecorded, so the next call builds it again.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      deleteDrawable();
      return false;
    }
    framebufferWidth_ = width;
    framebufferHeight_ = height;
  }
  // The framebuffer is bound on every call, because other code may have bound another framebuffer
  // since the last call.
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glViewport(0, 0, width, height);
  return true;
}

void GLView::deleteDrawable() {
  if (framebuffer_ == 0 && colorTexture_ == 0) return;
  if (context_ && context_->makeCurrent()) {
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &colorTexture_);
  }
  framebuffer_ = colorTexture_ = 0;
  framebufferWidth_ = framebufferHeight_ = 0;
}

void GLView::display() {
  if (!bindDrawable()) return;
  drawInRect(bounds());
}

RGBAPixels GLView::snapshot() {
  RGBAPixels pixels;
  if (framebuffer_ == 0 || !context_ || !context_->makeCurrent()) return pixels;
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  pixels.width = framebufferWidth_;
  pixels.height = framebufferHeight_;
  const size_t rowBytes = size_t(pixels.width) * 4;
  std::vector<uint8_t> bottomUp(rowBytes * size_t(pixels.height));
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, pixels.width, pixels.height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
  // GL counts rows from the bottom of the view.
  pixels.bytes.resize(bottomUp.size());
  // Row y of the result is GL row height-1-y; with height 3, row 0 comes from GL row 2.
  for (int y = 0; y < pixels.height; ++y) {
    std::memcpy(pixels.bytes.data() + size_t(y) * rowBytes,
                bottomUp.data() + size_t(pixels.height - 1 - y) * rowBytes, rowBytes);
  }
  return pixels;
}

}  // namespace tlk::gl
