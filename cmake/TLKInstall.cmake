# `cmake --install`: the library, its headers under include/tlkit/ (the umbrella tlkit.h beside them),
# an exported CMake package (find_package(tlkit) -> tlkit::tlkit) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(TLK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tlkit)

install(TARGETS tlkit EXPORT tlkitTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tlkit
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/include/tlkit.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT tlkitTargets NAMESPACE tlkit:: DESTINATION ${TLK_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tlkitConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tlkitConfig.cmake INSTALL_DESTINATION ${TLK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tlkitConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tlkitConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/tlkitConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/TLKPackageDependencies.cmake DESTINATION ${TLK_CMAKE_DIR})

configure_file(${CMAKE_CURRENT_LIST_DIR}/tlkit.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tlkit.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tlkit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
