#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/GL/GLTexture.h"

namespace tlk::codec {
class PixelBuffer;
}

namespace tlk::gl {

class GLContext;
class GLRenderTarget;

// Free textures waiting for reuse, shared with the textures handed out.
struct TexturePool {
  struct Entry {
    uint32_t name;
    uint32_t format;
    int width;
    int height;
  };
  std::vector<Entry> free;
};

// Makes textures from pictures' planes for one context. The pictures live in ordinary memory, so a
// texture is an upload of the plane; storage of released textures is reused for the next picture of
// the same shape, which keeps a steady stream of pictures from allocating.
class GLTextureCache {
 public:
  // The context must be current.
  static int create(std::shared_ptr<GLContext> context, std::unique_ptr<GLTextureCache>& out);
  ~GLTextureCache();
  GLTextureCache(const GLTextureCache&) = delete;
  GLTextureCache& operator=(const GLTextureCache&) = delete;

  // A texture of `planeIndex` of `image`, whose size must be that plane's. `format` is
  // GL_LUMINANCE (one byte per element), GL_LUMINANCE_ALPHA (two), GL_RGBA or GL_BGRA_EXT (four).
  int createTextureFromImage(const codec::PixelBuffer& image, uint32_t format, int width, int height,
                             size_t planeIndex, std::shared_ptr<GLTexture>& out);

  // A BGRA picture with a texture that can be drawn into (see GLRenderTarget).
  int createRenderTarget(int width, int height, std::unique_ptr<GLRenderTarget>& out);

  // Deletes the storage of textures no longer in use.
  void flush();

 private:
  GLTextureCache(std::shared_ptr<GLContext> context, bool bgraUpload, bool bgraReadback, int maxTextureSize);
  std::shared_ptr<GLTexture> takeTexture(uint32_t format, int width, int height, bool& fresh);

  std::shared_ptr<GLContext> context_;
  std::shared_ptr<TexturePool> pool_ = std::make_shared<TexturePool>();
  bool bgraUpload_;
  bool bgraReadback_;
  int maxTextureSize_;
};

}  // namespace tlk::gl
