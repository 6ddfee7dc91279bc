#include "Platform/GL/GLTexture.h"

#include "Platform/GL/GLTextureCache.h"

namespace tlk::gl {

GLTexture::~GLTexture() {
  // Without its cache the texture dies with the context.
  if (auto pool = pool_.lock()) pool->free.push_back({name_, format_, width_, height_});
}

}  // namespace tlk::gl
