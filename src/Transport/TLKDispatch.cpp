/*
 * Creates the transport's serial queue and lets a thread block until the tasks queued so far have
 * run.
 */
#include "Transport/TLKDispatch.h"

#include <future>

namespace tlk {

TLKDispatch::TLKDispatch(Runtime& runtime)
    : runtime_(runtime), serial_(runtime.makeSerialQueue("com.tlkit.transport.serialQueue")) {}

void TLKDispatch::waitForSerialQueue() {
  if (runtime_.isSimulated() || serial_->isCurrent()) return;
  std::promise<void> done;
  serial_->async([&done] { done.set_value(); });
  // The queue is serial, so this marker runs only after every earlier task.
  done.get_future().wait();
}

}  // namespace tlk
