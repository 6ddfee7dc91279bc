/*
 * Drives a V4L2 camera node through libv4l2. CameraFd opens and checks the node for each use,
 * frameSizes lists and caches the sizes its formats offer, and dimensionsForPreset maps presets
 * onto those sizes. startStreaming runs stream on a thread of its own, which opens the node again,
 * settles on NV12 or planar 4:2:0, and reads whole frames. It converts each frame to full-range
 * NV12 and posts it, or the end-of-stream drop notice, onto the given queue. stopStreaming raises
 * a flag that the loop polls, then joins the thread.
 */
#include "Platform/Camera/V4L2CaptureDevice.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/select.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include "Platform/Camera/V4L2FrameConverter.h"
#include "Runtime/Queue.h"

namespace tlk::camera {

namespace {

// Repeats a call that a signal interrupted with EINTR.
int xioctl(int fd, unsigned long request, void* arg) {
  int result;
  do {
    result = v4l2_ioctl(fd, request, arg);
  } while (result == -1 && errno == EINTR);
  return result;
}

// An open camera that captures and streams; closed with its scope.
class CameraFd {
 public:
  static std::optional<CameraFd> open(const std::string& path, std::string* error) {
    // Opened non-blocking, so a read with no frame ready returns EAGAIN, and select in the stream
    // loop does the waiting.
    const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) {
      // libv4l2 asks the device for its capabilities as it opens it.
      if (error) {
        *error = errno == ENOTTY ? path + " is not a video device: " + std::strerror(errno)
                                 : "cannot open " + path + ": " + std::strerror(errno);
      }
      return std::nullopt;
    }
    // The descriptor is owned from here, so each early return below closes it.
    CameraFd camera(fd);
    v4l2_capability capability{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &capability) < 0) {
      if (error) *error = path + " is not a video device: " + std::strerror(errno);
      return std::nullopt;
    }
    // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node rather than the whole
    // device.
    const uint32_t caps =
        capability.capabilities & V4L2_CAP_DEVICE_CAPS ? capability.device_caps : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
      if (error) *error = path + " does not capture video";
      return std::nullopt;
    }
    // The stream loop reads through v4l2_read, which libv4l2 also serves for devices that only
    // stream.
    if (!(caps & V4L2_CAP_STREAMING) && !(caps & V4L2_CAP_READWRITE)) {
      if (error) *error = path + " cannot stream";
      return std::nullopt;
    }
    return camera;
  }
  // The moved-from object keeps -1, so only one of the two closes the descriptor.
  CameraFd(CameraFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~CameraFd() {
    if (fd_ >= 0) v4l2_close(fd_);
  }
  int fd() const { return fd_; }

 private:
  explicit CameraFd(int fd) : fd_(fd) {}
  int fd_;
};

std::optional<Dimensions> parseSize(const std::string& preset) {
  int width = 0, height = 0;
  char tail = 0;
  // Needs exactly two conversions: "1280x720" gives 1280x720. "1280x720p" also fills the tail and
  // returns 3, and a name such as a quality class returns 0.
  if (std::sscanf(preset.c_str(), "%dx%d%c", &width, &height, &tail) != 2) return std::nullopt;
  return Dimensions{width, height};
}

int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::shared_ptr<V4L2CaptureDevice> V4L2CaptureDevice::create(std::string path) {
  return std::shared_ptr<V4L2CaptureDevice>(new V4L2CaptureDevice(std::move(path)));
}

std::vector<std::shared_ptr<CaptureDevice>> V4L2CaptureDevice::enumerate(const std::string& directory) {
  std::set<std::string> paths;
  std::error_code error;
  // The error_code overload makes a missing directory yield no cameras instead of throwing, and
  // the set keeps paths sorted and unique.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (entry.path().filename().string().starts_with("video")) paths.insert(entry.path().string());
  }
  std::vector<std::shared_ptr<CaptureDevice>> cameras;
  for (const auto& path : paths) {
    // Each candidate is opened once to prove that it captures, then closed again.
    if (CameraFd::open(path, nullptr)) cameras.push_back(create(path));
  }
  return cameras;
}

V4L2CaptureDevice::~V4L2CaptureDevice() {
  stopStreaming();
}

bool V4L2CaptureDevice::canOpen(std::string* error) const {
  return CameraFd::open(path_, error).has_value();
}

std::vector<Dimensions> V4L2CaptureDevice::frameSizes() const {
  std::lock_guard lock(mutex_);
  // Only a camera that opened has its list cached; a failed open returns an empty list uncached,
  // so a later call tries again.
  if (sizes_) return *sizes_;
  auto camera = CameraFd::open(path_, nullptr);
  if (!camera) return {};
  std::vector<Dimensions> sizes;
  v4l2_fmtdesc format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (format.index = 0; xioctl(camera->fd(), VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
    v4l2_frmsizeenum size{};
    size.pixel_format = format.pixelformat;
    for (size.index = 0; xioctl(camera->fd(), VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.push_back({int32_t(size.discrete.width), int32_t(size.discrete.height)});
      } else {
        // Stepwise and continuous ranges are reported once, at index 0, so only their largest size
        // is kept.
        sizes.push_back({int32_t(size.stepwise.max_width), int32_t(size.stepwise.max_height)});
        break;
      }
    }
  }
  std::sort(sizes.begin(), sizes.end(), [](const Dimensions& a, const Dimensions& b) {
    return int64_t(a.width) * a.height > int64_t(b.width) * b.height;
  });
  // After the sort puts the largest area first, unique drops repeats that sit next to each other.
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  sizes_ = sizes;
  return sizes;
}

// A size preset needs that size listed; a quality class takes the largest listed size up to its
// height (the smallest for "low").
std::optional<Dimensions> V4L2CaptureDevice::dimensionsForPreset(const std::string& preset) const {
  // With sizes 1920x1080, 1280x720, 640x480 and 320x240, high gives 1280x720, medium gives 640x480
  // and low gives 320x240. "800x600" and unknown names give none.
  const auto sizes = frameSizes();
  if (sizes.empty()) return std::nullopt;
  if (const auto exact = parseSize(preset)) {
    if (std::find(sizes.begin(), sizes.end(), *exact) != sizes.end()) return exact;
    return std::nullopt;
  }
  if (preset == preset::kLow) return sizes.back();
  const int32_t limit = preset == preset::kHigh ? 720 : preset == preset::kMedium ? 480 : 0;
  if (limit == 0) return std::nullopt;
  for (const auto& size : sizes) {
    if (size.height <= limit) return size;
  }
  // When every size exceeds the limit, the smallest one is used.
  return sizes.back();
}

bool V4L2CaptureDevice::supportsSessionPreset(const std::string& preset) const {
  return dimensionsForPreset(preset).has_value();
}

void V4L2CaptureDevice::startStreaming(Dimensions size, Queue& queue, FrameSink sink) {
  // The previous stream is stopped and joined first, and only then is the flag cleared, so the old
  // loop has already seen it set.
  stopStreaming();
  std::lock_guard lock(mutex_);
  stopRequested_ = false;
  thread_ = std::thread(&V4L2CaptureDevice::stream, this, size, &queue, std::move(sink));
}

void V4L2CaptureDevice::stopStreaming() {
  std::thread ending;
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    // On the stream thread itself a join cannot succeed, so the thread is detached and its loop
    // ends at its next check of the flag.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
      return;
    }
    ending = std::move(thread_);
  }
  // The join runs outside the lock, so frameSizes does not wait up to a select timeout for the
  // loop to notice the flag.
  if (ending.joinable()) ending.join();
}

void V4L2CaptureDevice::stream(Dimensions size, Queue* queue, FrameSink sink) {
  // The stream ends, for the session to see, when the camera cannot deliver.
  auto end = [queue, &sink] {
    // The notice is posted only when a drop handler is set, and it runs on the queue rather than
    // on this thread.
    if (sink.drop) queue->async([drop = sink.drop] { drop(DropReason::Discontinuity); });
  };
  auto camera = CameraFd::open(path_, nullptr);
  if (!camera) return end();
  const int fd = camera->fd();
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = uint32_t(size.width);
  format.fmt.pix.height = uint32_t(size.height);
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_NV12;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  // libv4l2 offers planar 4:2:0 for every camera it can decode, when NV12 is not among its own.
  if (xioctl(fd, VIDIOC_S_FMT, &format) < 0 || !V4L2FrameConverter::supports(format.fmt.pix.pixelformat)) {
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
    if (xioctl(fd, VIDIOC_S_FMT, &format) < 0 || !V4L2FrameConverter::supports(format.fmt.pix.pixelformat)) {
      return end();
    }
  }
  v4l2_streamparm rate{};
  rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Time per frame is one over the rate, truncated to a whole number and at least 1, so 29.97 asks
  // for 1/29.
  rate.parm.capture.timeperframe = {1, uint32_t(std::max(1.0, frameRate_.load()))};
  xioctl(fd, VIDIOC_S_PARM, &rate);  // a camera with a fixed rate keeps it

  V4L2FrameConverter converter;
  // Each read returns one whole frame, so the buffer is sized from the negotiated sizeimage.
  std::vector<uint8_t> frame(std::max<size_t>(format.fmt.pix.sizeimage, 1));
  int64_t frameNumber = 0;
  while (!stopRequested_) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval wait{0, 200000};  // looks at stopRequested_ five times a second
    const int ready = select(fd + 1, &readable, nullptr, nullptr, &wait);
    // A select interrupted by a signal is retried, and a timeout loops back to check the stop
    // flag.
    if (ready < 0 && errno != EINTR) return end();
    if (ready <= 0) continue;
    const ssize_t got = v4l2_read(fd, frame.data(), frame.size());
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return end();
    }
    CaptureSample sample;
    sample.frameNumber = frameNumber++;
    // Taken when the read returns, in wall-clock milliseconds since the epoch.
    sample.captureWallMs = wallMs();
    sample.imageBuffer =
        converter.convert(format.fmt.pix.pixelformat, int(format.fmt.pix.width), int(format.fmt.pix.height),
                          format.fmt.pix.bytesperline, std::span<const uint8_t>(frame.data(), size_t(got)));
    // A frame the converter rejects is still delivered, marked invalid, and it still uses up a
    // frame number.
    sample.isValid = sample.imageBuffer != nullptr;
    // Each sample is captured by value into a task that runs on the queue, not on the stream
    // thread.
    if (sink.output) queue->async([output = sink.output, sample] { output(sample); });
  }
}

}  // namespace tlk::camera
