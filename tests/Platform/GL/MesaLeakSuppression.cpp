// Mesa keeps the EGL display, its driver and llvmpipe's compiled shaders for the life of the process;
// LeakSanitizer reports them at exit. Only leaks whose stack passes through Mesa are ignored.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libEGL_mesa.so\nleak:swrast_dri.so\nleak:libgallium\nleak:libLLVM\nleak:libglapi.so\n";
}
