// Export to one PDF file, one page per non-blank board page.
#include <system_error>

#include "Data/TLKWhiteboardExport.h"
#include "Platform/UI/PDFContext.h"
#include "Platform/UI/PDFDocument.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

// The imported page scaled to the export page: to its height when the export page is relatively
// wider, else to its width; centred on the other axis.
void drawPDFLayer(ui::GraphicsContext& context, const ui::PDFPage& page, ui::Size fileSize) {
  const ui::Size box = page.cropBoxSize();
  context.fillRect(ui::Rect::make(0, 0, fileSize.width, fileSize.height), ui::Color::white());
  // A page without a positive size leaves only the white fill.
  if (!(box.width > 0) || !(box.height > 0)) return;
  const double k = fileSize.width / fileSize.height, p = box.width / box.height;
  // Example: a 600 × 800 export page and a 300 × 300 page give k = 0.75 < p = 1, so s = 2. The 600
  // × 600 result is moved down by 100.
  const double s = k > p ? fileSize.height / box.height : fileSize.width / box.width;
  context.saveGState();
  context.translateBy((fileSize.width - box.width * s) / 2, (fileSize.height - box.height * s) / 2);
  context.scaleBy(s, s);
  page.draw(context);
  context.restoreGState();
}

void removeFile(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

void TLKExportBoardToPDF(const std::shared_ptr<TLKWhiteboardExportJob>& job) {
  TLKLogger& logger = *job->logger;
  std::vector<std::string> files;
  // A name containing any dot is used as it is; otherwise ".pdf" is appended.
  const std::filesystem::path path =
      job->directory /
      (job->fileName.find('.') != std::string::npos ? job->fileName : job->fileName + ".pdf");
  // Written beside the target and renamed when complete, so a stop or a failure leaves no partial file.
  std::filesystem::path partial = path;
  partial += ".partial";
  auto pdf = ui::PDFContext::make(partial, job->fileSize);
  // Reports the write-failed code with `files`, which is filled only on success and so is empty
  // here.
  auto fail = [&] {
    removeFile(partial);
    TLK_LOG(logger, TLKLogLevelError, "wb: build board write pdf to path error %@", path.string());
    if (job->block) job->block(TLKWhiteboardPages::kBuildCodeWriteFailed, job->fileName, files);
  };
  // Removes what the job already exported, closes the context before deleting its partial file,
  // then reports stopped.
  auto stop = [&] {
    TLKRemoveExportedFiles(*job, files);
    pdf->close();
    removeFile(partial);
    if (job->block) job->block(TLKWhiteboardPages::kBuildCodeStopped, job->fileName, files);
  };
  if (!pdf) {
    fail();
    return;
  }
  const ui::Rect pageRect = ui::Rect::make(0, 0, job->fileSize.width, job->fileSize.height);
  int written = 0;
  for (int32_t i = 0; i < job->numPages; ++i) {
    // The stop flag is checked before every page, so a stop takes effect between pages.
    if (*job->stopped) {
      stop();
      return;
    }
    const TLKWhiteboardPageLayers layers = TLKExportLayersOfPage(*job, i);
    // Blank pages are skipped, so `written` counts only output pages and is the number the logs
    // show.
    if (layers.isBlank()) continue;
    pdf->beginPage(job->fileSize);
    auto& context = pdf->context();
    // Layers go bottom to top: background colour, imported page, background picture, then
    // elements.
    context.fillRect(pageRect, job->backgroundColor);
    if (layers.pdf) {
      drawPDFLayer(context, *layers.pdf, job->fileSize);
      TLK_LOG(logger, TLKLogLevelInfo, "wb: build board to pdf contain pdf %d", written);
    }
    if (layers.background) {
      context.drawImage(*layers.background, ui::aspectFitRect(layers.background->size(), pageRect));
      TLK_LOG(logger, TLKLogLevelInfo, "wb: build board to pdf contain background image %d", written);
    }
    if (layers.elements) {
      context.drawImage(*layers.elements, pageRect);
      TLK_LOG(logger, TLKLogLevelInfo, "wb: build board to pdf contain elements image %d", written);
    }
    pdf->endPage();
    ++written;
  }
  // Checked again after the loop, so a stop during the last page still discards the file.
  if (*job->stopped) {
    stop();
    return;
  }
  std::error_code ec;
  // The close must succeed and the rename must leave `ec` clear. The comma expression runs the
  // rename and then tests `ec`.
  if (!pdf->close() || (std::filesystem::rename(partial, path, ec), ec)) {
    fail();
    return;
  }
  TLK_LOG(logger, TLKLogLevelInfo, "wb: build board to pdf end %@", path.string());
  files.push_back(path.string());
  if (job->block) job->block(TLKWhiteboardPages::kBuildCodeFinished, job->fileName, files);
}

}  // namespace tlk
