// Export to JPEG sheets of up to ten pages stacked vertically.
#include <algorithm>
#include <cmath>

#include "Data/TLKWhiteboardExport.h"
#include "Data/TLKWhiteboardPictureCache.h"
#include "Platform/UI/ImageCodec.h"
#include "Platform/UI/ImageContext.h"
#include "Platform/UI/PDFDocument.h"
#include "Runtime/Format.h"
#include "Runtime/Queue.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

constexpr int kPagesPerSheet = 10;
constexpr double kSecondsBetweenSheets = 1;
constexpr double kJPEGQuality = 0.9;

// The page at one pixel per point, made smaller when that would exceed what a bitmap may hold.
std::shared_ptr<const ui::Image> rasterize(const ui::PDFPage& page) {
  const ui::Size box = page.cropBoxSize();
  // fit is at most 1 and keeps the longest side within kMaxDimension and the area within
  // kMaxPixels. The area limit takes a square root because scaling both sides by fit scales the
  // area by fit squared.
  const double fit = std::min({1.0, ui::Image::kMaxDimension / std::max(box.width, box.height),
                               std::sqrt(ui::Image::kMaxPixels / (box.width * box.height))});
  auto bitmap = ui::ImageContext::make({box.width * fit, box.height * fit}, false, 1);
  if (!bitmap) return nullptr;
  bitmap->context().setInterpolationQuality(ui::InterpolationQuality::Low);
  bitmap->context().scaleBy(fit, fit);
  page.draw(bitmap->context());
  return bitmap->image();
}

// The top `pages` bands of a sheet.
std::shared_ptr<const ui::Image> topOf(const ui::Image& sheet, double height) {
  // The bitmap is only height tall, so the full sheet drawn at its own pixel size is cut off below
  // that height.
  auto bitmap = ui::ImageContext::make({static_cast<double>(sheet.pixelWidth()), height}, false, 1);
  if (!bitmap) return nullptr;
  bitmap->context().drawImage(sheet, ui::Rect::make(0, 0, sheet.pixelWidth(), sheet.pixelHeight()));
  return bitmap->image();
}

// Sheets already written are removed before the block hears kBuildCodeStopped.
void stop(TLKWhiteboardExportJob& job, const std::vector<std::string>& files) {
  TLKRemoveExportedFiles(job, files);
  if (job.block) job.block(TLKWhiteboardPages::kBuildCodeStopped, job.fileName, files);
}

void failWrite(TLKWhiteboardExportJob& job, const std::string& path, const std::vector<std::string>& files) {
  TLK_LOG(*job.logger, TLKLogLevelError, "wb: build board write image to path error %@", path);
  if (job.block) job.block(TLKWhiteboardPages::kBuildCodeWriteFailed, job.fileName, files);
}

}  // namespace

// Each call makes one sheet. It walks pages from startPage, skips blank ones, and places each
// remaining page in the next band of a sheet ten bands tall, stopping after the tenth band if
// pages remain. It then writes the sheet and schedules the next call on job->queue with the grown
// file list.
void TLKExportBoardToImages(const std::shared_ptr<TLKWhiteboardExportJob>& job, int32_t startPage,
                            std::vector<std::string> files) {
  const double w = job->fileSize.width, h = job->fileSize.height;
  std::unique_ptr<ui::ImageContext> sheet;
  int n = 0;
  int32_t nextStart = -1;
  for (int32_t i = startPage; i < job->numPages; ++i) {
    // The stop flag is checked before every page and again before writing, so a stop removes
    // earlier sheets and writes no new one.
    if (*job->stopped) {
      stop(*job, files);
      return;
    }
    const TLKWhiteboardPageLayers layers = TLKExportLayersOfPage(*job, i);
    // A PDF page is rasterized first; one that fails to rasterize and has no other layer is
    // skipped like a blank page.
    const auto pdf = layers.pdf ? rasterize(*layers.pdf) : nullptr;
    if (!pdf && !layers.background && !layers.elements) {
      TLK_LOG(*job->logger, TLKLogLevelInfo, "wb: build board to image pass this page %d", i);
      continue;
    }
    // slot counts placed pages, not page numbers, so skipped pages leave no gap. With pages 0..12
    // and page 2 blank, page 10 fills the tenth band and the next sheet starts at 11.
    const int slot = n % kPagesPerSheet;
    if (slot == 0) {
      sheet = ui::ImageContext::make({w, kPagesPerSheet * h}, false, 1);
      if (!sheet) {
        // The failure names the path this sheet would have had, without adding it to files.
        failWrite(*job, (job->directory / format("%@_%d.png", job->fileName, files.size())).string(), files);
        return;
      }
      sheet->context().fillRect(ui::Rect::make(0, 0, w, kPagesPerSheet * h), job->backgroundColor);
    }
    auto& context = sheet->context();
    context.setInterpolationQuality(ui::InterpolationQuality::Low);
    const ui::Rect band = ui::Rect::make(0, slot * h, w, h);
    if (pdf) {
      context.drawImage(*pdf, ui::aspectFitRect(pdf->size(), band));
      TLK_LOG(*job->logger, TLKLogLevelInfo, "wb: build board to image contain pdf %d", n);
    }
    if (layers.background) {
      context.drawImage(*layers.background, ui::aspectFitRect(layers.background->size(), band));
      TLK_LOG(*job->logger, TLKLogLevelInfo, "wb: build board to image contain backgroundImage %d", n);
    }
    if (layers.elements) {
      context.drawImage(*layers.elements, band);
      TLK_LOG(*job->logger, TLKLogLevelInfo, "wb: build board to image contain elements image %d", n);
    }
    ++n;
    // A sheet breaks off at its tenth band only when pages remain; a full sheet ending at the last
    // page falls through to writing.
    if (slot == kPagesPerSheet - 1 && i + 1 < job->numPages) {
      nextStart = i + 1;
      break;
    }
  }
  if (*job->stopped) {
    stop(*job, files);
    return;
  }
  if (sheet) {
    auto picture = sheet->image();
    sheet.reset();
    const int placed = n % kPagesPerSheet;
    // A partly filled sheet is cut to its used bands, so 3 pages of height 100.5 keep ceil(301.5)
    // = 302 rows. A full sheet, where placed is 0, is written whole.
    if (picture && placed > 0) picture = topOf(*picture, std::ceil(placed * h));
    // The number is the count of files listed so far, so sheets are numbered 0, 1, 2 in order.
    const std::string path = (job->directory / format("%@_%d.png", job->fileName, files.size())).string();
    // The path is listed before writing, so a failed write still reports it in files.
    files.push_back(path);
    auto jpeg = picture ? ui::encodeJPEG(*picture, kJPEGQuality) : std::nullopt;
    if (!jpeg || !TLKWriteFileAtomically(path, *jpeg)) {
      failWrite(*job, path, files);
      return;
    }
  }
  if (nextStart >= 0) {
    // The next sheet is scheduled once this one is listed, so that it takes the next file number.
    std::weak_ptr<TLKWhiteboardPages> pages = job->pages;
    job->queue->after(kSecondsBetweenSheets, [job, pages, nextStart, files] {
      // The next sheet runs only while the pages object still exists; otherwise the export ends
      // without calling the block.
      if (pages.lock()) TLKExportBoardToImages(job, nextStart, files);
    });
    return;
  }
  TLK_LOG(*job->logger, TLKLogLevelInfo, "wb: build board write image end %@", TLKDescribePathList(files));
  if (job->block) job->block(TLKWhiteboardPages::kBuildCodeFinished, job->fileName, files);
}

}  // namespace tlk
