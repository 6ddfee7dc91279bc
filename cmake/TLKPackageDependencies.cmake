# What a program that links the tlkit library links besides it. The build includes this for the tlkit
# target and the installed package's tlkitConfig.cmake includes it too, so both name the same
# libraries. The library is static: the echo canceller's own archive is not position-independent.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(tg_owt REQUIRED)
find_package(libjpeg-turbo REQUIRED)
find_package(OpenCV 4.6 REQUIRED COMPONENTS core imgproc)
pkg_check_modules(TLKIT_DEPS REQUIRED IMPORTED_TARGET opus speexdsp sndfile libavcodec libavutil libswscale egl
                  glesv2 cairo cairo-pdf pangocairo poppler-glib libpng libwebp alsa libv4l2 libnats nice)
pkg_check_modules(TLKIT_RNNOISE QUIET IMPORTED_TARGET rnnoise)

set(TLKIT_DEPENDENCIES PkgConfig::TLKIT_DEPS tg_owt::tg_owt OpenSSL::Crypto ZLIB::ZLIB libjpeg-turbo::turbojpeg
                       opencv_core opencv_imgproc Threads::Threads)
if(TLKIT_RNNOISE_FOUND)
  list(APPEND TLKIT_DEPENDENCIES PkgConfig::TLKIT_RNNOISE)
endif()
