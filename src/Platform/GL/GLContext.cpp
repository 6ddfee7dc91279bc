/*
 * Creates OpenGL ES 2.0 contexts on one process-wide surfaceless EGL display and manages whether
 * they are current on the calling thread. device() sets up the display and config once, and
 * create() makes each context on that display without a share context, so no two contexts share
 * objects. release() is the single teardown path, used both by the destructor and for a lost
 * context: it detaches the context, destroys it and nulls the handle, after which makeCurrent
 * returns false.
 */
#include "Platform/GL/GLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstring>

namespace tlk::gl {
namespace {

struct Device {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
};

// One display for the whole process, initialised on first use and kept to the end: terminating it
// would destroy every context still in use.
const Device& device() {
  // A function-local static is initialised once, even with concurrent callers. If any step fails,
  // display stays EGL_NO_DISPLAY and no later call retries.
  static const Device device = [] {
    Device d;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) return d;
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return d;
    const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                 EGL_PBUFFER_BIT,
                                 EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_ES2_BIT,
                                 EGL_RED_SIZE,
                                 8,
                                 EGL_GREEN_SIZE,
                                 8,
                                 EGL_BLUE_SIZE,
                                 8,
                                 EGL_ALPHA_SIZE,
                                 8,
                                 EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, &d.config, 1, &count) || count < 1) return d;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return d;
    d.display = display;
    return d;
  }();
  return device;
}

}  // namespace

std::shared_ptr<GLContext> GLContext::create() {
  const Device& d = device();
  if (d.display == EGL_NO_DISPLAY) return nullptr;
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(d.display, d.config, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) return nullptr;
  return std::shared_ptr<GLContext>(new GLContext(context));
}

GLContext::~GLContext() {
  release();
}

bool GLContext::makeCurrent() {
  if (handle_ == nullptr) return false;
  if (isCurrent()) return true;
  // Failures other than a lost context leave the handle in place, so a later call may try again.
  if (eglMakeCurrent(device().display, EGL_NO_SURFACE, EGL_NO_SURFACE, handle_)) return true;
  // A context the driver reports lost never comes back.
  if (eglGetError() == EGL_CONTEXT_LOST) release();
  return false;
}

bool GLContext::isCurrent() const {
  return handle_ != nullptr && eglGetCurrentContext() == handle_;
}

void GLContext::clearCurrent() {
  if (eglGetCurrentContext() != EGL_NO_CONTEXT) {
    eglMakeCurrent(device().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
}

void GLContext::release() {
  if (handle_ == nullptr) return;
  // Detaching first avoids leaving this thread current on a destroyed context.
  if (isCurrent()) clearCurrent();
  eglDestroyContext(device().display, handle_);
  handle_ = nullptr;
}

bool GLContext::hasExtension(const std::string& name) {
  // The string is null when no context is current, which reads as not offered.
  const auto* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (list == nullptr) return false;
  // Whole words only: one extension's name may begin another's.
  for (const char* p = list; (p = std::strstr(p, name.c_str())) != nullptr; p += name.size()) {
    // Example: looking for GL_EXT_foo in "GL_EXT_foobar GL_EXT_foo" matches at the start, is
    // rejected by the following 'b', and the search resumes past it to find the second, whole-word
    // match.
    const bool startsWord = p == list || p[-1] == ' ';
    const char end = p[name.size()];
    if (startsWord && (end == ' ' || end == '\0')) return true;
  }
  return false;
}

}  // namespace tlk::gl
