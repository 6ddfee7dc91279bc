# Checks rnnoise.wasm against its pinned sha256, then translates it to C with wasm2c.
# Arguments: WASM, SHA256, WASM2C, OUTPUT (the .c file; the .h is written beside it).
file(SHA256 "${WASM}" actual)
if(NOT actual STREQUAL SHA256)
  message(FATAL_ERROR "${WASM} has sha256 ${actual}, expected ${SHA256}: refusing to build from it")
endif()
execute_process(COMMAND "${WASM2C}" --module-name=rnnoise -o "${OUTPUT}" "${WASM}" COMMAND_ERROR_IS_FATAL ANY)
