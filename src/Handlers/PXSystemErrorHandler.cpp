/*
 * Keeps one delegate under a mutex and forwards codes to it. report copies the pointer out under
 * the lock, so the delegate is called unlocked and stays alive for the call.
 */
#include "Handlers/PXSystemErrorHandler.h"

namespace tlk {

PXSystemErrorHandler& PXSystemErrorHandler::singleton() {
  static PXSystemErrorHandler handler;
  return handler;
}

void PXSystemErrorHandler::setDelegate(std::shared_ptr<PXSystemErrorHandlerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<PXSystemErrorHandlerDelegate> PXSystemErrorHandler::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void PXSystemErrorHandler::report(int64_t code) {
  if (auto target = delegate()) target->pxSystemErrorHandle(code);
}

}  // namespace tlk
