#pragma once

#include <cstdint>
#include <memory>

namespace tlk::gl {

// Results of texture operations.
enum TextureResult : int {
  kTextureSuccess = 0,
  kTextureInvalidArgument = -6661,   // plane, size or format does not fit the picture
  kTextureContextLost = -6662,       // the cache's context is released or lost
  kTextureUnsupported = -6663,       // the GL implementation lacks what the format needs
  kTextureAllocationFailed = -6664,  // GL refused the storage (too large, out of memory)
};

struct TexturePool;

// A texture made by a texture cache from one plane of a picture. Releasing it hands the texture
// back to its cache, which reuses it for the next picture of the same shape or deletes it on flush.
class GLTexture {
 public:
  GLTexture(std::shared_ptr<TexturePool> pool, uint32_t name, uint32_t format, int width, int height)
      : pool_(std::move(pool)), name_(name), format_(format), width_(width), height_(height) {}
  ~GLTexture();
  GLTexture(const GLTexture&) = delete;
  GLTexture& operator=(const GLTexture&) = delete;

  // A GL_TEXTURE_2D.
  uint32_t name() const { return name_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::weak_ptr<TexturePool> pool_;
  uint32_t name_;
  uint32_t format_;
  int width_;
  int height_;
};

}  // namespace tlk::gl
