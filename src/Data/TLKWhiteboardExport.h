#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Data/TLKWhiteboardPages.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Geometry.h"

namespace tlk {

namespace ui {
class Image;
class PDFDocument;
class PDFPage;
}  // namespace ui
class Queue;
class TLKLogger;
class TLKWhiteboardElement;

// One export of the whole board. The board is copied when the export starts, so that the export
// queue never reads what the main queue goes on changing.
struct TLKWhiteboardExportJob {
  std::vector<std::shared_ptr<TLKWhiteboardElement>> elements;  // active and finished, in list order
  std::map<int32_t, std::shared_ptr<const ui::Image>> backgrounds;
  std::shared_ptr<ui::PDFDocument> document;
  int32_t numPages = 0;
  std::map<int32_t, ui::Rect> pageFrames;  // board points
  double viewWidth = 1;
  double screenScale = 1;

  std::string fileName;
  std::filesystem::path directory;
  ui::Size fileSize;  // one exported page
  ui::Color backgroundColor;
  TLKWhiteboardPages::BuildBoardBlock block;
  std::shared_ptr<std::atomic<bool>> stopped;
  std::shared_ptr<Queue> queue;
  std::weak_ptr<TLKWhiteboardPages> pages;
  TLKLogger* logger = nullptr;
};

// What one page contributes; a page with none of the three is left out of the export.
struct TLKWhiteboardPageLayers {
  std::shared_ptr<ui::PDFPage> pdf;
  std::shared_ptr<const ui::Image> background;  // only without a PDF page
  std::shared_ptr<const ui::Image> elements;

  bool isBlank() const { return !pdf && !background && !elements; }
};

TLKWhiteboardPageLayers TLKExportLayersOfPage(TLKWhiteboardExportJob& job, int32_t page);
// Removes the listed files that exist (after a stop).
void TLKRemoveExportedFiles(const TLKWhiteboardExportJob& job, const std::vector<std::string>& files);
// A list of paths as a log shows it.
std::string TLKDescribePathList(const std::vector<std::string>& paths);

// Sheets of up to ten pages from `startPage`; the next sheet follows a second later.
void TLKExportBoardToImages(const std::shared_ptr<TLKWhiteboardExportJob>& job, int32_t startPage,
                            std::vector<std::string> files);
void TLKExportBoardToPDF(const std::shared_ptr<TLKWhiteboardExportJob>& job);

}  // namespace tlk
