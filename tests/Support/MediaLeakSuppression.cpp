// For programs that both encode video and draw it: libx265 3.5 leaks a few buffers of every encoder
// it opens and closes, and Mesa keeps its EGL display, driver and compiled shaders for the life of the
// process. Only leaks whose stack passes through those libraries are ignored.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx265.so\nleak:libEGL_mesa.so\nleak:swrast_dri.so\nleak:libgallium\nleak:libLLVM\n"
         "leak:libglapi.so\n";
}
