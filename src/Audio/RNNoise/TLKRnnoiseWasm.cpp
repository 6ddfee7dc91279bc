// RNNoise from the pinned WebAssembly build, translated to C by wasm2c. Every denoiser is its own
// module instance with its own linear memory (16 MiB reserved, a few hundred KiB touched), so
// denoisers share nothing and run on any threads at once without a lock.
#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Audio/RNNoise/TLKRnnoise.h"
#include "Audio/RNNoise/TLKRnnoiseBackend.h"
#include "Audio/RNNoise/TLKRnnoiseWasmTrap.h"
#include "rnnoise_wasm.h"

// The module imports two functions of the emscripten runtime, under the minified names "a"."a" and
// "a"."b"; this is the environment they receive.
struct Z_a_instance_t {
  Z_rnnoise_instance_t* module;
};

namespace {

static_assert(std::endian::native == std::endian::little, "frames are copied as wasm's little-endian floats");

constexpr uint64_t kWasmPageBytes = 65536;
constexpr uint32_t kFrameBytes = tlk::rnnoise::kFrameSize * sizeof(float);

thread_local std::jmp_buf* tTrapTarget = nullptr;

}  // namespace

extern "C" {

void tlk_rnnoise_wasm_trap(wasm_rt_trap_t code) {
  if (!tTrapTarget) std::abort();
  std::longjmp(*tTrapTarget, int(code));
}

// emscripten_resize_heap(requested bytes): grow the memory to hold them; 1 on success.
u32 Z_aZ_a(Z_a_instance_t* env, u32 requestedBytes) {
  wasm_rt_memory_t* memory = Z_rnnoiseZ_c(env->module);
  const uint64_t pages = (requestedBytes + kWasmPageBytes - 1) / kWasmPageBytes;
  if (pages <= memory->pages) return 1;
  return wasm_rt_grow_memory(memory, uint32_t(pages - memory->pages)) != UINT32_MAX;
}

// emscripten_memcpy_big(dest, src, count): a copy inside the memory, ranges checked like the module's own.
void Z_aZ_b(Z_a_instance_t* env, u32 dest, u32 src, u32 count) {
  wasm_rt_memory_t* memory = Z_rnnoiseZ_c(env->module);
  if (uint64_t(dest) + count > memory->size || uint64_t(src) + count > memory->size) {
    wasm_rt_trap(WASM_RT_TRAP_OOB);
  }
  std::memmove(memory->data + dest, memory->data + src, count);
}

}  // extern "C"

namespace tlk::rnnoise::backend {

struct Denoiser {
  Z_a_instance_t env{};
  Z_rnnoise_instance_t module{};
  // Addresses in the module's memory: the RNNoise state and the two frames.
  u32 state = 0, in = 0, out = 0;
  float vad = 0.0f;
  // A trap may have left the module's memory half-updated: it is not entered again.
  bool broken = false;
};

namespace {

// Runs one call into the module; a trap inside it unwinds to here and retires the instance.
bool runGuarded(Denoiser& d, void (*call)(Denoiser&)) {
  if (d.broken) return false;
  std::jmp_buf target;
  std::jmp_buf* const outer = tTrapTarget;
  if (setjmp(target) != 0) {
    tTrapTarget = outer;
    d.broken = true;
    return false;
  }
  tTrapTarget = &target;
  call(d);
  tTrapTarget = outer;
  return true;
}

bool fitsInMemory(Denoiser& d, u32 address, u32 bytes) {
  return address != 0 && uint64_t(address) + bytes <= Z_rnnoiseZ_c(&d.module)->size;
}

void initRuntimeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    wasm_rt_init();
    Z_rnnoise_init_module();
  });
}

}  // namespace

Denoiser* create() {
  initRuntimeOnce();
  auto* d = new Denoiser;
  d->env.module = &d->module;
  const bool made = runGuarded(*d, [](Denoiser& d) {
    Z_rnnoise_instantiate(&d.module, &d.env);
    Z_rnnoiseZ_d(&d.module);  // the module's constructors
    d.state = Z_rnnoiseZ_f(&d.module, 0);
    d.in = Z_rnnoiseZ_g(&d.module, kFrameBytes);
    d.out = Z_rnnoiseZ_g(&d.module, kFrameBytes);
  });
  if (!made || !fitsInMemory(*d, d->state, 1) || !fitsInMemory(*d, d->in, kFrameBytes) ||
      !fitsInMemory(*d, d->out, kFrameBytes)) {
    destroy(d);
    return nullptr;
  }
  return d;
}

bool init(Denoiser* d) {
  return runGuarded(*d, [](Denoiser& d) { Z_rnnoiseZ_e(&d.module, d.state, 0); });
}

float process(Denoiser* d, float* out, const float* in) {
  if (d->broken) return -1.0f;
  // The memory may move when the module grows it: its address is read again after every call.
  std::memcpy(Z_rnnoiseZ_c(&d->module)->data + d->in, in, kFrameBytes);
  const bool ran = runGuarded(*d, [](Denoiser& d) { d.vad = Z_rnnoiseZ_j(&d.module, d.state, d.out, d.in); });
  if (!ran) return -1.0f;
  std::memcpy(out, Z_rnnoiseZ_c(&d->module)->data + d->out, kFrameBytes);
  return d->vad;
}

void destroy(Denoiser* d) {
  if (!d) return;
  // Frees the whole memory, the RNNoise state and frames with it; a never-instantiated module holds
  // null pointers, which free accepts.
  Z_rnnoise_free(&d->module);
  delete d;
}

}  // namespace tlk::rnnoise::backend
