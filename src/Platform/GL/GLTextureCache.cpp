/*
 * Turns picture planes into GL textures and makes BGRA render targets, all within one context,
 * recycling textures through a pool of free entries. takeTexture hands out a free name of the same
 * format and size, or generates a new one. Each GLTexture puts its entry back into the pool when
 * released, and flush deletes the free names. Every public method checks its arguments, makes the
 * context current and clears stale GL errors before doing its GL work, then reads glGetError to
 * decide success.
 */
#include "Platform/GL/GLTextureCache.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>

#include "Platform/Codec/PixelBuffer.h"
#include "Platform/GL/GLContext.h"
#include "Platform/GL/GLRenderTarget.h"

namespace tlk::gl {
namespace {

// These are the upload formats this cache accepts, with their bytes per texel; any other format
// maps to 0 and is refused as invalid.
int bytesPerElement(uint32_t format) {
  switch (format) {
    case GL_LUMINANCE:
      return 1;
    case GL_LUMINANCE_ALPHA:
      return 2;
    case GL_RGBA:
    case GL_BGRA_EXT:
      return 4;
    default:
      return 0;
  }
}

// Bytes of one element of a picture's plane: a luma sample, a CbCr pair or a BGRA pixel.
int planeElementBytes(const codec::PixelBuffer& image, size_t plane) {
  // Any non-BGRA picture is taken as a luma plane followed by interleaved CbCr planes.
  if (image.pixelFormat() == codec::PixelFormat::BGRA) return 4;
  return plane == 0 ? 1 : 2;
}

// Copies the plane into the bound texture; padded rows go one at a time.
void uploadPlane(const codec::PixelBuffer& image, size_t plane, uint32_t format, int width, int height,
                 bool fresh) {
  const uint8_t* base = image.baseAddressOfPlane(plane);
  const size_t stride = image.bytesPerRowOfPlane(plane);
  const size_t rowBytes = size_t(width) * size_t(bytesPerElement(format));
  // Rows are read as exactly rowBytes long; for example, a 3-pixel luminance row is 3 bytes, not
  // padded to 4.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // A fresh name has no storage yet, so glTexImage2D allocates it, filling it too when rows are
  // unpadded. A reused texture already has storage of this format and size. Example: a 1918-wide
  // luminance plane with a 1920-byte stride takes the row-by-row path.
  if (fresh) {
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), width, height, 0, format, GL_UNSIGNED_BYTE,
                 stride == rowBytes ? base : nullptr);
    if (stride == rowBytes) return;
  } else if (stride == rowBytes) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, base);
    return;
  }
  for (int y = 0; y < height; ++y) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, 1, format, GL_UNSIGNED_BYTE, base + size_t(y) * stride);
  }
}

// Earlier errors belong to someone else; bounded, as a lost context may repeat its error.
void discardPendingErrors() {
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

}  // namespace

int GLTextureCache::create(std::shared_ptr<GLContext> context, std::unique_ptr<GLTextureCache>& out) {
  // The context must be current to query the size limit and the extension strings.
  if (!context || !context->makeCurrent()) return kTextureContextLost;
  GLint maxTextureSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  out.reset(new GLTextureCache(std::move(context), GLContext::hasExtension("GL_EXT_texture_format_BGRA8888"),
                               GLContext::hasExtension("GL_EXT_read_format_bgra"), maxTextureSize));
  return kTextureSuccess;
}

GLTextureCache::GLTextureCache(std::shared_ptr<GLContext> context, bool bgraUpload, bool bgraReadback,
                               int maxTextureSize)
    : context_(std::move(context)),
      bgraUpload_(bgraUpload),
      bgraReadback_(bgraReadback),
      maxTextureSize_(maxTextureSize) {}

GLTextureCache::~GLTextureCache() {
  flush();
}

std::shared_ptr<GLTexture> GLTextureCache::takeTexture(uint32_t format, int width, int height, bool& fresh) {
  auto& free = pool_->free;
  // Reuse needs an exact match of format, width and height, because the texture keeps the storage
  // it was first given.
  auto it = std::find_if(free.begin(), free.end(), [&](const TexturePool::Entry& e) {
    return e.format == format && e.width == width && e.height == height;
  });
  GLuint name = 0;
  fresh = it == free.end();
  if (fresh) {
    glGenTextures(1, &name);
  } else {
    name = it->name;
    free.erase(it);
  }
  // The texture holds only a weak reference to the pool, so it returns its entry only while the
  // cache's pool still exists.
  return std::make_shared<GLTexture>(pool_, name, format, width, height);
}

int GLTextureCache::createTextureFromImage(const codec::PixelBuffer& image, uint32_t format, int width,
                                           int height, size_t planeIndex, std::shared_ptr<GLTexture>& out) {
  out.reset();
  const int bytes = bytesPerElement(format);
  // Every argument check runs before any GL call: the format must be known, the plane must exist,
  // and its element size and dimensions must equal the plane's, so a CbCr plane takes
  // GL_LUMINANCE_ALPHA.
  if (bytes == 0 || planeIndex >= image.planeCount() || bytes != planeElementBytes(image, planeIndex) ||
      width != image.widthOfPlane(planeIndex) || height != image.heightOfPlane(planeIndex)) {
    return kTextureInvalidArgument;
  }
  if (format == GL_BGRA_EXT && !bgraUpload_) return kTextureUnsupported;
  // Oversized requests are refused before GL is asked, using the limit read when the cache was
  // made.
  if (width > maxTextureSize_ || height > maxTextureSize_) return kTextureAllocationFailed;
  if (!context_->makeCurrent()) return kTextureContextLost;

  discardPendingErrors();
  bool fresh = false;
  auto texture = takeTexture(format, width, height, fresh);
  glBindTexture(GL_TEXTURE_2D, texture->name());
  uploadPlane(image, planeIndex, format, width, height, fresh);
  // Errors were cleared just before the bind, so this reports only the bind and the upload.
  if (glGetError() != GL_NO_ERROR) {
    const GLuint name = texture->name();
    glDeleteTextures(1, &name);
    // Its name is gone: keep it out of the pool.
    pool_->free.erase(std::remove_if(pool_->free.begin(), pool_->free.end(),
                                     [&](const TexturePool::Entry& e) { return e.name == name; }),
                      pool_->free.end());
    return kTextureAllocationFailed;
  }
  out = std::move(texture);
  return kTextureSuccess;
}

int GLTextureCache::createRenderTarget(int width, int height, std::unique_ptr<GLRenderTarget>& out) {
  out.reset();
  // syncPicture reads the texture back as GL_BGRA_EXT, which needs this extension.
  if (!bgraReadback_) return kTextureUnsupported;
  if (width > maxTextureSize_ || height > maxTextureSize_) return kTextureAllocationFailed;
  auto picture = codec::PixelBuffer::create(width, height, codec::PixelFormat::BGRA);
  if (!picture) return kTextureInvalidArgument;
  if (!context_->makeCurrent()) return kTextureContextLost;

  discardPendingErrors();
  bool fresh = false;
  auto texture = takeTexture(GL_RGBA, width, height, fresh);
  glBindTexture(GL_TEXTURE_2D, texture->name());
  // A reused texture already has storage of this size, so only a fresh one is given uninitialised
  // storage.
  if (fresh) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  GLint previous = 0;
  // The caller's framebuffer binding is saved and restored, so making a target leaves it
  // unchanged.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->name(), 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
  if (!complete || glGetError() != GL_NO_ERROR) {
    // The texture itself still has its storage and goes back to the pool when `texture` leaves
    // scope.
    glDeleteFramebuffers(1, &framebuffer);
    return kTextureAllocationFailed;
  }
  // The target takes ownership of the framebuffer and deletes it on destruction, and the texture
  // returns to the pool once its last holder releases it.
  out = std::make_unique<GLRenderTarget>(context_, std::move(picture), std::move(texture), framebuffer);
  return kTextureSuccess;
}

void GLTextureCache::flush() {
  auto& free = pool_->free;
  if (free.empty()) return;
  // Names belong to this cache's context; a lost context took them with it.
  if (context_->makeCurrent()) {
    // Only free entries are deleted; textures still held stay valid and join the pool when
    // released.
    for (const auto& e : free) glDeleteTextures(1, &e.name);
  }
  free.clear();
}

}  // namespace tlk::gl
