/*
 * Lowers libav's logging to errors only, once per process, even when several threads call it at
 * the same time.
 */
#include "Platform/Codec/LibavSupport.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace tlk::codec {

void initialiseLibav() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace tlk::codec
