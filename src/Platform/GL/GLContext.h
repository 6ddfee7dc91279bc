#pragma once

#include <memory>
#include <string>

namespace tlk::gl {

// An OpenGL ES 2.0 context on the process's display-less EGL device (Mesa's surfaceless platform).
// It draws only into framebuffer objects. Like a context the system takes away, a released or lost
// context refuses to become current again; everything made in it is gone with it.
class GLContext {
 public:
  // Null when EGL or an ES 2.0 context is not available.
  static std::shared_ptr<GLContext> create();

  ~GLContext();
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;

  // Makes this context current on the calling thread; false when it is released or lost.
  bool makeCurrent();
  bool isCurrent() const;
  // Leaves the calling thread without a current context.
  static void clearCurrent();

  // Drops the context and all its objects, as the platform does when it reclaims one.
  void release();
  bool isLost() const { return handle_ == nullptr; }

  // Whether the GL implementation offers an extension; asks the current context.
  static bool hasExtension(const std::string& name);

 private:
  explicit GLContext(void* handle) : handle_(handle) {}

  void* handle_;  // EGLContext
};

}  // namespace tlk::gl
