#include "Transport/TLKDispatch.h"

namespace tlk {

TLKDispatch::TLKDispatch(Runtime& runtime)
    : runtime_(runtime), serial_(runtime.makeSerialQueue("com.tlkit.transport.serialQueue")) {}

}  // namespace tlk
