// libx265 3.5 leaks a few buffers of every encoder it opens and closes (x265::FrameFilter::init),
// whoever calls it. LeakSanitizer reads this hook from the test program: only leaks whose stack
// passes through libx265 are ignored, so leaks of our own code are still found.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx265.so\n";
}
