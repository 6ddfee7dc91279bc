#include "External/OpenCVWrapper.h"

#include <chrono>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "External/DocumentOutline.h"
#include "Platform/Codec/PixelBuffer.h"
#include "Transport/TLKLog.h"

namespace tlk {
namespace {

// Detection works on pictures reduced until their shorter side is at most this.
constexpr int kMaxShortSide = 480;
constexpr int kMedianAperture = 5;
constexpr double kCannyLow = 40, kCannyHigh = 120;
constexpr int kCannyAperture = 3;
// Below this, a tenth of the shorter side is no pixel at all.
constexpr int kMinShortSide = 10;

// The time each stage took. This measures work done on this CPU, so it reads the real steady
// clock rather than the runtime's (possibly virtual) one.
class StageLog {
 public:
  explicit StageLog(TLKLogger* console) : console_(console), start_(std::chrono::steady_clock::now()) {}

  template <typename... Args>
  void stage(const char* text, const Args&... args) {
    if (!console_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    TLK_LOG(*console_, TLKLogLevelDebug, text, seconds, args...);
  }
  template <typename... Args>
  void line(const char* text, const Args&... args) {
    if (console_) TLK_LOG(*console_, TLKLogLevelDebug, text, args...);
  }

 private:
  TLKLogger* console_;
  std::chrono::steady_clock::time_point start_;
};

uint8_t* planeData(const codec::PixelBuffer& picture, size_t plane) {
  // OpenCV wants writable pointers; nothing below writes through them.
  return const_cast<uint8_t*>(picture.baseAddressOfPlane(plane));
}

// The picture as one 8-bit image: RGB converted from both planes, or the luma plane itself (read,
// never written: every later stage writes a new image).
cv::Mat readPicture(const codec::PixelBuffer& picture, bool colorEnabled) {
  const cv::Mat luma(picture.height(), picture.width(), CV_8UC1, planeData(picture, 0),
                     picture.bytesPerRowOfPlane(0));
  if (!colorEnabled) return luma;
  // A chroma sample covers two rows and two columns: an odd last row or column has none of its own.
  const int width = picture.width() & ~1, height = picture.height() & ~1;
  const cv::Mat chroma(height / 2, width / 2, CV_8UC2, planeData(picture, 1), picture.bytesPerRowOfPlane(1));
  cv::Mat rgb;
  cv::cvtColorTwoPlane(luma(cv::Rect(0, 0, width, height)), chroma, rgb, cv::COLOR_YUV2RGB_NV12);
  return rgb;
}

std::vector<std::vector<TLKPointI>> outlinePolygons(const cv::Mat& edges, double tolerance, StageLog& log) {
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(edges, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
  log.stage("opencv process findContours: %f second  contours size:%d", int(contours.size()));
  std::vector<std::vector<TLKPointI>> polygons;
  polygons.reserve(contours.size());
  std::vector<cv::Point> simplified;
  for (const auto& contour : contours) {
    cv::approxPolyDP(contour, simplified, tolerance, true);
    auto& polygon = polygons.emplace_back();
    polygon.reserve(simplified.size());
    for (const auto& p : simplified) polygon.push_back({p.x, p.y});
  }
  log.stage("opencv process approxPolyDP: %f second");
  return polygons;
}

bool findDocument(const codec::PixelBuffer& picture, TLKQuadrilateral& corners, bool colorEnabled,
                  StageLog& log) {
  if (std::min(picture.width(), picture.height()) < kMinShortSide) return false;
  cv::Mat image = readPicture(picture, colorEnabled);
  log.stage("opencv process cvtColor: %f second");
  while (std::min(image.cols, image.rows) > kMaxShortSide) {
    cv::Mat half;
    cv::pyrDown(image, half);
    image = half;
  }
  log.stage("opencv process pryDown: %f second");
  const int cols = image.cols, rows = image.rows;
  const int shortSide = std::min(cols, rows);

  cv::Mat blurred;
  cv::medianBlur(image, blurred, kMedianAperture);
  log.stage("opencv process medianBlur: %f second");
  cv::Mat edges;
  cv::Canny(blurred, edges, kCannyLow, kCannyHigh, kCannyAperture, false);
  cv::dilate(edges, edges, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  log.stage("opencv process Canny & dilate: %f second");

  const auto polygons = outlinePolygons(edges, shortSide / 100.0, log);
  const DocumentLines lines = findLines(polygons, cols, rows);
  log.stage("opencv process findLines: %f second  linesH:%d linesV:%d", int(lines.horizontal.size()),
            int(lines.vertical.size()));
  const DocumentLinePairs pairs = pairLines(lines, cols, rows);
  log.stage("opencv process pairLines: %f second  pairsH:%d pairsV:%d", int(pairs.horizontal.size()),
            int(pairs.vertical.size()));
  const DocumentCandidates candidates = findCandidates(lines, pairs, cols, rows);
  log.stage("opencv process findCandidates: %f second  num:%d", candidates.count);
  if (!candidates.best || !(candidates.best->score > 0)) return false;

  const DocumentCandidate& best = *candidates.best;
  const TLKPointF found[] = {best.tl, best.tr, best.bl, best.br};
  for (size_t i = 0; i < 4; ++i) {
    corners[2 * i] = double(int(found[i].x)) / cols;
    corners[2 * i + 1] = double(int(found[i].y)) / rows;
  }
  log.line("opencv find result: (%2.3f, %2.3f) (%2.3f, %2.3f) (%2.3f, %2.3f) (%2.3f %2.3f)", corners[0],
           corners[1], corners[2], corners[3], corners[4], corners[5], corners[6], corners[7]);
  return true;
}

}  // namespace

bool OpenCVWrapper::findRectInPixelBuffer(const codec::PixelBuffer& picture, TLKQuadrilateral& corners,
                                          bool colorEnabled, TLKLogger* console) {
  if (picture.pixelFormat() != codec::PixelFormat::NV12FullRange) return false;
  StageLog log(console);
  try {
    return findDocument(picture, corners, colorEnabled, log);
  } catch (const cv::Exception& e) {
    // Not expected for any picture; a detection that fails finds nothing.
    if (console)
      TLK_LOG(*console, TLKLogLevelWarning, "opencv error while finding the document: %s", e.what());
    return false;
  }
}

std::optional<std::array<float, 9>> OpenCVWrapper::getPerspectiveMatrixFromSrc(const TLKQuadrilateral& src,
                                                                               const TLKQuadrilateral& dest) {
  if (!isConvexQuadrilateral(src) || !isConvexQuadrilateral(dest)) return std::nullopt;
  cv::Point2f from[4], to[4];
  for (size_t i = 0; i < 4; ++i) {
    from[i] = {float(dest[2 * i]), float(dest[2 * i + 1])};
    to[i] = {float(src[2 * i]), float(src[2 * i + 1])};
  }
  const cv::Mat m = cv::getPerspectiveTransform(from, to);
  // A system that has no solution comes back as zeros.
  if (!(std::abs(cv::determinant(m)) > 1e-12)) return std::nullopt;
  std::array<float, 9> columnMajor{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const float v = float(m.at<double>(r, c));
      if (!std::isfinite(v)) return std::nullopt;
      columnMajor[size_t(3 * c + r)] = v;
    }
  }
  return columnMajor;
}

std::string OpenCVWrapper::openCVVersionString() {
  return format("OpenCV Version %s", cv::getVersionString());
}

}  // namespace tlk
