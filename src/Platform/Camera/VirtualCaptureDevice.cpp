/*
 * A virtual camera that films a FrameSource on the runtime's queue. dimensionsForPreset maps a
 * preset name to a size, bounded by Options::bestPreset and replaced by the source's native size
 * when it has one. startStreaming stores the size, queue and sink and starts a repeating timer.
 * Each tick takes the next frame number under mutex_, then, with the lock released, asks the
 * script for a plan and either reports a drop or hands the sink a sample that may be good,
 * half-sized, BGRA, empty or marked invalid. run_ is shared by scheduleLocked, stopStreaming and
 * tick, so a timer from an earlier stream or rate does nothing.
 */
#include "Platform/Camera/VirtualCaptureDevice.h"

#include <algorithm>
#include <array>

#include "Runtime/Runtime.h"

namespace tlk::camera {
namespace {

// A named size. The name is compared by content with Options::bestPreset and with the preset asked
// for.
struct SizePreset {
  const char* name;
  Dimensions size;
};
// Largest first.
constexpr std::array<SizePreset, 5> kSizePresets{{{preset::k3840x2160, {3840, 2160}},
                                                  {preset::k1920x1080, {1920, 1080}},
                                                  {preset::k1280x720, {1280, 720}},
                                                  {preset::k640x480, {640, 480}},
                                                  {preset::k352x288, {352, 288}}}};

}  // namespace

// The constructor is private, so make_shared cannot reach it. The result must be owned by a
// shared_ptr, because scheduleLocked relies on weak_from_this.
std::shared_ptr<VirtualCaptureDevice> VirtualCaptureDevice::create(Runtime& runtime,
                                                                   std::shared_ptr<FrameSource> source,
                                                                   Options options) {
  return std::shared_ptr<VirtualCaptureDevice>(
      new VirtualCaptureDevice(runtime, std::move(source), std::move(options)));
}

std::shared_ptr<VirtualCaptureDevice> VirtualCaptureDevice::synthetic(Runtime& runtime, Options options) {
  return create(runtime, std::make_shared<SyntheticFrameSource>(), std::move(options));
}

VirtualCaptureDevice::VirtualCaptureDevice(Runtime& runtime, std::shared_ptr<FrameSource> source,
                                           Options options)
    : runtime_(runtime), source_(std::move(source)), options_(std::move(options)) {
  // Starts at 30 fps, pulled into the allowed range: a range of {1, 24} gives 24, and {40, 60}
  // gives 40.
  frameRate_ = std::clamp(30.0, options_.frameRateRange.minFrameRate, options_.frameRateRange.maxFrameRate);
}

std::optional<Dimensions> VirtualCaptureDevice::dimensionsForPreset(const std::string& preset) const {
  // If bestPreset names none of the sizes, no preset is supported at all.
  const auto best = std::find_if(kSizePresets.begin(), kSizePresets.end(),
                                 [&](const SizePreset& p) { return options_.bestPreset == p.name; });
  if (best == kSizePresets.end()) return std::nullopt;
  std::optional<Dimensions> size;
  if (preset == preset::kHigh) {
    size = Dimensions{1280, 720};
  } else if (preset == preset::kMedium) {
    size = Dimensions{480, 360};
  } else if (preset == preset::kLow) {
    size = Dimensions{192, 144};
  } else {
    // The search starts at the best preset, so a named size larger than the camera's best is never
    // found.
    for (auto p = best; p != kSizePresets.end(); ++p) {
      if (preset == p->name) size = p->size;
    }
  }
  if (!size) return std::nullopt;
  // Only the heights are compared. With bestPreset 640x480, kHigh gives 1280x720; its height 720
  // is above 480, so the result becomes 640x480.
  if (size->height > best->size.height) size = best->size;  // quality classes never exceed the sensor
  // A file plays at its own size whatever the preset.
  if (auto native = source_->nativeSize()) size = native;
  return size;
}

bool VirtualCaptureDevice::supportsSessionPreset(const std::string& preset) const {
  return dimensionsForPreset(preset).has_value();
}

// Only the script decides failure; nothing is held, which is why unlockForConfiguration has
// nothing to undo.
bool VirtualCaptureDevice::lockForConfiguration(std::string* error) {
  if (script_.failLock()) {
    if (error) *error = "camera " + options_.uniqueID + " is locked by another client";
    return false;
  }
  return true;
}

void VirtualCaptureDevice::unlockForConfiguration() {}

// The value is not checked against frameRateRange here. An equal rate returns early, so the timer
// keeps its phase. A new rate while streaming restarts the timer under a new run number.
void VirtualCaptureDevice::setFrameRate(double framesPerSecond) {
  std::lock_guard lock(mutex_);
  if (framesPerSecond == frameRate_) return;
  frameRate_ = framesPerSecond;
  if (streaming_) scheduleLocked();
}

double VirtualCaptureDevice::frameRate() const {
  std::lock_guard lock(mutex_);
  return frameRate_;
}

void VirtualCaptureDevice::setContinuousAutoFocus(bool on) {
  std::lock_guard lock(mutex_);
  focus_ = on;
}

bool VirtualCaptureDevice::continuousAutoFocus() const {
  std::lock_guard lock(mutex_);
  return focus_;
}

bool VirtualCaptureDevice::canOpen(std::string* error) const {
  if (script_.failOpen()) {
    if (error) *error = "camera " + options_.uniqueID + " cannot be opened";
    return false;
  }
  return true;
}

// Counts every tick that passed the run check, dropped and bad frames included. The count is not
// reset between streams, so frame numbers keep rising.
int64_t VirtualCaptureDevice::framesFilmed() const {
  std::lock_guard lock(mutex_);
  return nextFrame_;
}

// The queue is kept by address and used by every later reschedule, so it must outlive the stream.
// Calling this again replaces the sink and restarts the timer.
void VirtualCaptureDevice::startStreaming(Dimensions size, Queue& queue, FrameSink sink) {
  std::lock_guard lock(mutex_);
  size_ = size;
  queue_ = &queue;
  sink_ = std::move(sink);
  streaming_ = true;
  scheduleLocked();
}

void VirtualCaptureDevice::stopStreaming() {
  std::lock_guard lock(mutex_);
  streaming_ = false;
  // Bumping run_ makes any tick already queued from the cancelled timer return early.
  ++run_;
  timer_.cancel();
}

// The old timer is cancelled before the new run number is taken. The callback holds only a weak
// pointer, so the timer does not keep the device alive. The period is 1 / frameRate_, for example
// 1/30 at 30 fps.
void VirtualCaptureDevice::scheduleLocked() {
  timer_.cancel();
  const uint64_t run = ++run_;
  std::weak_ptr<VirtualCaptureDevice> weak = weak_from_this();
  timer_ = queue_->every(1.0 / frameRate_, [weak, run] {
    if (auto self = weak.lock()) self->tick(run);
  });
}

// The sink, size and frame number are copied under the lock. The lock is released before the
// script, the source and the sink run, so a sink may call frameRate() or setFrameRate() without
// deadlocking on the non-recursive mutex.
void VirtualCaptureDevice::tick(uint64_t run) {
  FrameSink sink;
  Dimensions size;
  int64_t frameNumber = 0;
  {
    std::lock_guard lock(mutex_);
    if (run != run_ || !streaming_) return;
    sink = sink_;
    size = size_;
    frameNumber = nextFrame_++;
  }
  // The frame number was already consumed, so a dropped frame leaves a gap in the numbers the sink
  // sees.
  const CameraScript::FramePlan plan = script_.takeFramePlan();
  if (plan.drop) {
    if (sink.drop) sink.drop(*plan.drop);
    return;
  }
  CaptureSample sample;
  sample.frameNumber = frameNumber;
  sample.captureWallMs = runtime_.clock().wallMs();
  // WrongSize halves each side, so 1280x720 becomes 640x360. A file source still returns its own
  // size.
  if (plan.bad == BadFrame::WrongSize) size = {size.width / 2, size.height / 2};
  // WrongFormat hands over a new BGRA buffer instead of a picture from the source. Empty leaves
  // imageBuffer unset.
  if (plan.bad == BadFrame::WrongFormat) {
    sample.imageBuffer = codec::PixelBuffer::create(size.width, size.height, codec::PixelFormat::BGRA);
  } else if (plan.bad != BadFrame::Empty) {
    sample.imageBuffer = source_->frame(frameNumber, size, sample.captureWallMs);
  }
  // An Invalid frame still carries a normal picture; only the flag marks it.
  sample.isValid = plan.bad != BadFrame::Invalid;
  if (sink.output) sink.output(sample);
}

}  // namespace tlk::camera
