#pragma once

#include "wasm-rt.h"

#ifdef __cplusplus
extern "C" {
#endif

// The translated module's trap handler: unwinds to the guarded call into the module on this thread.
WASM_RT_NO_RETURN void tlk_rnnoise_wasm_trap(wasm_rt_trap_t code);

#ifdef __cplusplus
}
#endif
