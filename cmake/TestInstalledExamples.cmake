# Installs TLKit into a fresh prefix, builds examples/ against it as an outside project would
# (find_package(tlkit)) and runs every example. Run with cmake -P; needs BUILD_DIR, SOURCE_DIR, WORK_DIR.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed include/tlkit.h include/tlkit/TLKit.h lib/cmake/tlkit/tlkitConfig.cmake lib/pkgconfig/tlkit.pc)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/examples -G Ninja -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/examples)
foreach(example one_to_one_call multiparty_call shared_whiteboard)
  message(STATUS "running ${example}")
  run(${WORK_DIR}/examples/${example})
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
