#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace tlk {

// The application's receiver of system errors.
class PXSystemErrorHandlerDelegate {
 public:
  virtual ~PXSystemErrorHandlerDelegate() = default;
  virtual void pxSystemErrorHandle(int64_t /*code*/) {}
};

// Passes failures of platform facilities (so far the video codec's) to the application.
class PXSystemErrorHandler {
 public:
  // Codes given to `pxSystemErrorHandle`.
  enum : int64_t {
    PXSystemErrorEncodeCreate = 0,
    PXSystemErrorEncode = 1,
    PXSystemErrorDecodeCreate = 2,
    PXSystemErrorDecode = 3,
  };

  PXSystemErrorHandler() = default;
  PXSystemErrorHandler(const PXSystemErrorHandler&) = delete;
  PXSystemErrorHandler& operator=(const PXSystemErrorHandler&) = delete;

  // The default instance for applications that use one SDK instance.
  static PXSystemErrorHandler& singleton();

  // Held strongly: the application may hand over an object it keeps no other reference to.
  void setDelegate(std::shared_ptr<PXSystemErrorHandlerDelegate> delegate);
  std::shared_ptr<PXSystemErrorHandlerDelegate> delegate() const;

  // Without a delegate these do nothing. The delegate is called on the reporting thread, with no
  // lock of the handler held.
  void reportEncodeCreateError() { report(PXSystemErrorEncodeCreate); }
  void reportEncodeError() { report(PXSystemErrorEncode); }
  void reportDecodeCreateError() { report(PXSystemErrorDecodeCreate); }
  void reportDecodeError() { report(PXSystemErrorDecode); }

 private:
  void report(int64_t code);

  mutable std::mutex mutex_;
  std::shared_ptr<PXSystemErrorHandlerDelegate> delegate_;
};

}  // namespace tlk
