/*
 * Connects one camera input to one video data output. Every change to the input, output, preset or
 * running state goes through restartStreamLocked, which stops the device's stream and starts a new
 * one when the session is running and complete. Changes made between beginConfiguration and
 * commitConfiguration only mark the session changed, and the outermost commit applies them in one
 * restart. Frames reach the delegate through sink closures that hold the output weakly and look up
 * the delegate per frame.
 */
#include "Platform/Camera/CaptureSession.h"

#include <algorithm>

#include "Runtime/Queue.h"

namespace tlk::camera {

void CaptureVideoDataOutput::setSampleBufferDelegate(
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate, std::shared_ptr<Queue> queue) {
  std::lock_guard lock(mutex_);
  // The delegate is held weakly. The queue is read only when the stream restarts, so a new queue
  // takes effect at the next restart.
  delegate_ = std::move(delegate);
  queue_ = std::move(queue);
}

std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> CaptureVideoDataOutput::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

std::shared_ptr<Queue> CaptureVideoDataOutput::delegateQueue() const {
  std::lock_guard lock(mutex_);
  return queue_;
}

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::create(std::shared_ptr<CaptureDevice> device,
                                                               std::string* error) {
  if (!device) {
    if (error) *error = "no camera";
    return nullptr;
  }
  // The device decides whether it can be opened and fills in the error.
  if (!device->canOpen(error)) return nullptr;
  return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(std::move(device)));
}

void CaptureSession::beginConfiguration() {
  std::lock_guard lock(mutex_);
  ++configurationDepth_;
}

void CaptureSession::commitConfiguration() {
  std::lock_guard lock(mutex_);
  // An unmatched commit leaves the depth at zero.
  if (configurationDepth_ > 0) --configurationDepth_;
  // Only the outermost commit restarts, and only when a change was deferred.
  if (configurationDepth_ == 0 && changed_) restartStreamLocked();
}

bool CaptureSession::canSetSessionPreset(const std::string& preset) const {
  std::lock_guard lock(mutex_);
  // Without an input every preset is accepted; addInput checks it against the camera later.
  return !input_ || input_->device()->supportsSessionPreset(preset);
}

void CaptureSession::setSessionPreset(const std::string& preset) {
  std::lock_guard lock(mutex_);
  // An unsupported preset is ignored without any report.
  if (input_ && !input_->device()->supportsSessionPreset(preset)) return;
  preset_ = preset;
  restartStreamLocked();
}

std::string CaptureSession::sessionPreset() const {
  std::lock_guard lock(mutex_);
  return preset_;
}

std::optional<Dimensions> CaptureSession::outputDimensions() const {
  std::lock_guard lock(mutex_);
  if (!input_) return std::nullopt;
  return input_->device()->dimensionsForPreset(preset_);
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
  std::lock_guard lock(mutex_);
  // The session takes only one input at a time.
  return input && !input_;
}

void CaptureSession::addInput(std::shared_ptr<CaptureDeviceInput> input) {
  std::lock_guard lock(mutex_);
  if (!input || input_) return;
  input_ = std::move(input);
  // A camera without the session's preset falls back to its default class.
  if (!input_->device()->supportsSessionPreset(preset_)) preset_ = preset::kHigh;
  restartStreamLocked();
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input) {
  std::lock_guard lock(mutex_);
  // Only the exact input object that was added is removed.
  if (!input || input_ != input) return;
  input_.reset();
  restartStreamLocked();
}

std::shared_ptr<CaptureDeviceInput> CaptureSession::input() const {
  std::lock_guard lock(mutex_);
  return input_;
}

bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) const {
  std::lock_guard lock(mutex_);
  // Only NV12 full-range outputs pass here; addOutput itself does not check the format.
  return output && !output_ && output->pixelFormat() == codec::PixelFormat::NV12FullRange;
}

void CaptureSession::addOutput(std::shared_ptr<CaptureVideoDataOutput> output) {
  std::lock_guard lock(mutex_);
  if (!output || output_) return;
  output_ = std::move(output);
  restartStreamLocked();
}

void CaptureSession::removeOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) {
  std::lock_guard lock(mutex_);
  if (!output || output_ != output) return;
  output_.reset();
  restartStreamLocked();
}

std::shared_ptr<CaptureVideoDataOutput> CaptureSession::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

void CaptureSession::startRunning() {
  std::lock_guard lock(mutex_);
  // Starting a running session does nothing.
  if (running_) return;
  running_ = true;
  restartStreamLocked();
}

void CaptureSession::stopRunning() {
  std::lock_guard lock(mutex_);
  running_ = false;
  // Stops streaming at once, even inside a configuration block, because it bypasses the deferral.
  stopStreamLocked();
}

bool CaptureSession::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void CaptureSession::stopStreamLocked() {
  // Called with mutex_ held.
  if (streamingDevice_) streamingDevice_->stopStreaming();
  streamingDevice_.reset();
}

void CaptureSession::restartStreamLocked() {
  // Inside a configuration block the restart is recorded instead of performed.
  if (configurationDepth_ > 0) {
    changed_ = true;
    return;
  }
  changed_ = false;
  // Any current stream is stopped first, so at most one device streams at a time.
  stopStreamLocked();
  if (!running_ || !input_ || !output_) return;
  const auto size = input_->device()->dimensionsForPreset(preset_);
  auto queue = output_->delegateQueue();
  // A preset with no dimensions on this camera, or an output with no delegate queue, leaves the
  // session running but not streaming.
  if (!size || !queue) return;
  std::weak_ptr<CaptureVideoDataOutput> weakOutput = output_;
  FrameSink sink;
  sink.output = [weakOutput](const CaptureSample& sample) {
    auto output = weakOutput.lock();
    // The output may be gone while frames are still queued; such frames are discarded.
    if (!output) return;
    auto delegate = output->delegate();
    if (!delegate) return;
    // Mirroring edits the picture in place before the delegate sees it.
    if (sample.imageBuffer && output->connection().isVideoMirrored()) mirrorHorizontally(*sample.imageBuffer);
    delegate->didOutputSampleBuffer(sample, output->connection());
  };
  sink.drop = [weakOutput](DropReason reason) {
    auto output = weakOutput.lock();
    if (!output) return;
    if (auto delegate = output->delegate()) delegate->didDropSampleBuffer(reason, output->connection());
  };
  // The device is kept so that stopStreamLocked can stop it even after the input is removed.
  streamingDevice_ = input_->device();
  streamingDevice_->startStreaming(*size, *queue, std::move(sink));
}

void mirrorHorizontally(codec::PixelBuffer& picture) {
  for (size_t plane = 0; plane < picture.planeCount(); ++plane) {
    // Elements of a plane: 1 byte of luma, 2 of interleaved chroma, 4 of BGRA.
    const size_t element = picture.pixelFormat() == codec::PixelFormat::BGRA ? 4 : (plane == 0 ? 1 : 2);
    const int width = picture.widthOfPlane(plane);
    for (int y = 0; y < picture.heightOfPlane(plane); ++y) {
      // Rows are addressed by bytes per row, which may exceed width times element size.
      uint8_t* row = picture.baseAddressOfPlane(plane) + size_t(y) * picture.bytesPerRowOfPlane(plane);
      // Swaps elements from both ends toward the middle: width 4 swaps 0↔3 and 1↔2, while width 5
      // leaves element 2 in place.
      for (int a = 0, b = width - 1; a < b; ++a, --b) {
        std::swap_ranges(row + size_t(a) * element, row + size_t(a + 1) * element, row + size_t(b) * element);
      }
    }
  }
}

}  // namespace tlk::camera
