// Export of the whole board: the start, the copy of the board it works from, and each page's layers.
#include "Data/TLKWhiteboardExport.h"

#include <system_error>

#include "Data/TLKWhiteboard.h"
#include "Platform/UI/ImageContext.h"
#include "Platform/UI/PDFDocument.h"
#include "Runtime/Format.h"
#include "Runtime/Queue.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {
// A fileWidth above this limit, or of zero or less, falls back to the collection view's own size.
constexpr double kMaxFileWidth = 10000;
}  // namespace

void TLKWhiteboardPages::buildBoardToFileWithType(int32_t type, const std::string& fileName,
                                                  const std::filesystem::path& filePath, double fileWidth,
                                                  ui::Color backgroundColor, BuildBoardBlock block) {
  auto board = board_.lock();
  if (!board) return;
  *buildBoardStoped_ = false;
  ui::Size size = collectionView_->frame().size;
  // Height follows the board's page ratio: width 1000 with ratio 1.5 gives 1500.
  if (fileWidth > 0 && fileWidth <= kMaxFileWidth) size = {fileWidth, board->pageHeightRatio() * fileWidth};

  auto job = std::make_shared<TLKWhiteboardExportJob>();
  // Empty names and paths default to a name built from session and board ids and to the board's
  // temporary directory.
  job->fileName = fileName.empty() ? format("px_%lld_%d", board->sessionId(), board->wbid()) : fileName;
  job->directory = filePath.empty() ? board->tmpPath() : filePath;
  job->fileSize = size;
  job->backgroundColor = backgroundColor;
  job->block = std::move(block);
  job->stopped = buildBoardStoped_;
  job->pages = weak_from_this();
  job->logger = &board->logger();
  TLK_LOG(board->logger(), TLKLogLevelInfo, "wb: build board fn:%@ fp:%@ fw:%f fh:%f", job->fileName,
          job->directory.string(), size.width, size.height);
  // The started callback runs synchronously, before any work is queued.
  if (job->block) job->block(kBuildCodeStarted, job->fileName, {});

  for (int32_t page = 0; page < collectionView_->numberOfItems(); ++page)
    job->pageFrames[page] = pageFrame(page);
  // Clones are made so the queued export works from a snapshot that later edits cannot change;
  // inactive versions and those still being created are left out.
  for (const auto& e : board->elements()) {
    if (e->isActive() && e->status != TLKWhiteboardElementStatusCreating)
      job->elements.push_back(e->clone(board->logger()));
  }
  job->backgrounds = pagedBackground_;
  job->document = PDFDocument_;
  job->numPages = numPages_;
  job->viewWidth = board->viewWidth();
  job->screenScale = board->screenScale();

  if (type == kBuildTypeImage) {
    job->queue = buildImageQueue_;
    // The lambda holds the shared job, so the job lives until the export on that queue finishes.
    job->queue->async([job] { TLKExportBoardToImages(job, 0, {}); });
  } else if (type == kBuildTypePDF) {
    job->queue = buildPdfQueue_;
    job->queue->async([job] { TLKExportBoardToPDF(job); });
  }
}

TLKWhiteboardPageLayers TLKExportLayersOfPage(TLKWhiteboardExportJob& job, int32_t page) {
  TLKWhiteboardPageLayers layers;
  // PDF pages are numbered from 1, hence page + 1; a PDF page takes the place of the paged
  // background.
  if (job.document) layers.pdf = job.document->page(page + 1);
  if (!layers.pdf) {
    if (auto bg = job.backgrounds.find(page); bg != job.backgrounds.end()) layers.background = bg->second;
  }
  auto frame = job.pageFrames.find(page);
  // A page with no recorded frame gets only its background layers and no element bitmap.
  if (frame == job.pageFrames.end()) return layers;
  const ui::Rect f = frame->second;
  auto bitmap = ui::ImageContext::make(f.size, false, job.screenScale);
  if (!bitmap) return layers;
  int drawn = 0;
  for (const auto& e : job.elements) {
    // Elements whose rect, scaled by viewWidth, misses this page's frame are skipped.
    if (!e->rectWithOffset().scaled(job.viewWidth).intersects(f)) continue;
    e->renderToCurrentContextInRect(bitmap->context(), f);
    ++drawn;
  }
  // The elements layer stays empty when nothing was drawn on the page.
  if (drawn > 0) layers.elements = bitmap->image();
  return layers;
}

void TLKRemoveExportedFiles(const TLKWhiteboardExportJob& job, const std::vector<std::string>& files) {
  for (const auto& file : files) {
    std::error_code ec;
    // The error_code overloads keep failures from throwing: missing files are skipped and removal
    // errors are logged.
    if (!std::filesystem::exists(file, ec)) continue;
    std::filesystem::remove(file, ec);
    if (ec)
      TLK_LOG(*job.logger, TLKLogLevelError, "wb: build board to pdf stoped, remove file error %@",
              ec.message());
  }
}

// Each path is quoted on its own indented line inside parentheses; an empty list gives "(\n)".
std::string TLKDescribePathList(const std::vector<std::string>& paths) {
  std::string out = "(\n";
  for (size_t i = 0; i < paths.size(); ++i)
    out += "    \"" + paths[i] + (i + 1 < paths.size() ? "\",\n" : "\"\n");
  return out + ")";
}

}  // namespace tlk
