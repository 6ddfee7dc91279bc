#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Data/TLKWhiteboardDisplay.h"
#include "Data/TLKWhiteboardPageCache.h"
#include "Data/TLKWhiteboardPageGeometry.h"
#include "Platform/UI/CollectionView.h"
#include "Platform/UI/Color.h"

namespace tlk {

namespace ui {
class GraphicsContext;
class PDFDocument;
}  // namespace ui
class Queue;
class TLKWhiteboard;
class TLKWhiteboardCell;

// The board shown as a vertical list of equally tall pages, each page's cache of finished elements,
// and the export of the whole board to JPEG sheets or a PDF. It is the board's display; it holds the
// board weakly. Main queue only, apart from the exports, which run on their own serial queues.
class TLKWhiteboardPages final : public TLKWhiteboardDisplay,
                                 public ui::CollectionViewDataSource,
                                 public std::enable_shared_from_this<TLKWhiteboardPages> {
 public:
  // (code, file name, file paths): 1 started, 2 finished, 10 stopped, 20 a file could not be written.
  using BuildBoardBlock = std::function<void(int32_t code, const std::string& fileName,
                                             const std::vector<std::string>& filePaths)>;

  static constexpr int32_t kDefaultNumPages = 100;
  static constexpr int32_t kBuildTypeImage = 1;
  static constexpr int32_t kBuildTypePDF = 2;
  static constexpr int32_t kBuildCodeStarted = 1;
  static constexpr int32_t kBuildCodeFinished = 2;
  static constexpr int32_t kBuildCodeStopped = 10;
  static constexpr int32_t kBuildCodeWriteFailed = 20;
  // Page pictures this far from the shown page go to files; this near they come back.
  static constexpr int32_t kEvictDistance = 11;
  static constexpr int32_t kRestoreDistance = 2;
  // Imported documents with more pages are refused.
  static constexpr int32_t kMaxPDFPages = 10000;

  // Makes the page list of `board` and becomes its display.
  static std::shared_ptr<TLKWhiteboardPages> create(const std::shared_ptr<TLKWhiteboard>& board);

  // The board's frame changed: sets the page width, the first page ratio and the line spacing.
  void layoutSubviews(ui::Size frameSize);

  // --- Drawing operations (TLKWhiteboardDisplay; rectangles normalised) ---
  void drawToCacheForElement(const TLKWhiteboardElement& element) override;
  void redrawCacheForDirtyRect(const ui::Rect& rect) override;
  void redrawAll() override;
  void drawCell() override;
  void drawCellInRect(const ui::Rect& rect) override;
  void drawCellInChanging(const ui::Rect& rect) override;
  void scrollTo(ui::Point offset, bool animated) override;
  // Resolves a "redraw" or file entry.
  void redrawCacheForPage(int32_t page);

  // --- Application operations ---
  // False when the file does not open as a document of at least one page.
  bool setPDFPath(const std::filesystem::path& path);
  static std::shared_ptr<ui::PDFDocument> getPDFDocument(const std::filesystem::path& path,
                                                         std::string* error = nullptr);
  // A null picture removes the page's background.
  void setBackground(std::shared_ptr<const ui::Image> picture, int32_t page);
  void scrollToPage(int32_t page, bool animation);
  void scrollToOffsetPage(double page, bool animation);
  double currentPageNumber() const;
  void buildBoardToFileWithType(int32_t type, const std::string& fileName,
                                const std::filesystem::path& filePath, double fileWidth,
                                ui::Color backgroundColor, BuildBoardBlock block);
  void stopBuildBoard() { *buildBoardStoped_ = true; }

  // --- State ---
  int32_t numPages() const { return numPages_; }
  std::map<int32_t, TLKWhiteboardPageCacheEntry>& drawCaches() { return drawCaches_; }
  const std::map<int32_t, std::shared_ptr<const ui::Image>>& pagedBackground() const {
    return pagedBackground_;
  }
  const std::shared_ptr<ui::PDFDocument>& PDFDocument() const { return PDFDocument_; }
  ui::CollectionView& collectionView() { return *collectionView_; }
  ui::Rect selectRect() const { return selectRect_; }
  void setSelectRect(const ui::Rect& rect) { selectRect_ = rect; }
  std::shared_ptr<TLKWhiteboard> whiteboard() const { return board_.lock(); }
  // The frame of a page in board points; null when the list has no such item.
  ui::Rect pageFrame(int32_t page) const;
  // Draws the elements for which `take` holds and whose area meets `frame`, relative to it; returns
  // how many were drawn.
  int drawElements(ui::GraphicsContext& context, const ui::Rect& frame, size_t from, size_t to,
                   const std::function<bool(const TLKWhiteboardElement&)>& take) const;

  // --- List data source ---
  int numberOfItems(ui::CollectionView& list) override;
  ui::Size sizeForItem(ui::CollectionView& list, int item) override;
  std::shared_ptr<ui::View> cellForItem(ui::CollectionView& list, int item) override;
  void willDisplayCell(ui::CollectionView& list, ui::View& cell, int item) override;

 private:
  explicit TLKWhiteboardPages(const std::shared_ptr<TLKWhiteboard>& board);

  // Page ratio from the board, with the warning when it is negative; none then.
  bool validRatio(TLKWhiteboard& board, double& ratio) const;
  void logInvalidRange(TLKWhiteboard& board, const TLKWhiteboardPageRange& range, const ui::Rect& rect) const;
  void refreshCell(TLKWhiteboardCell& cell, int32_t item);
  // The page's picture from its current elements, drawn where `take` holds; null when none was drawn.
  std::shared_ptr<const ui::Image> renderPage(int32_t page, bool keepBlank,
                                              const std::function<bool(const TLKWhiteboardElement&)>& take);
  bool isCacheFilePath(const std::string& entry) const;
  void restoreCacheFromPath(int32_t page, const std::string& path);
  void moveFarCachesToFiles(int32_t shownPage);

  std::weak_ptr<TLKWhiteboard> board_;
  int32_t numPages_ = kDefaultNumPages;
  std::map<int32_t, std::shared_ptr<const ui::Image>> pagedBackground_;
  std::map<int32_t, TLKWhiteboardPageCacheEntry> drawCaches_;
  std::shared_ptr<ui::PDFDocument> PDFDocument_;
  std::shared_ptr<ui::CollectionView> collectionView_;
  std::shared_ptr<Queue> buildImageQueue_;
  std::shared_ptr<Queue> buildPdfQueue_;
  // Read by the export queues.
  std::shared_ptr<std::atomic<bool>> buildBoardStoped_ = std::make_shared<std::atomic<bool>>(false);
  ui::Rect selectRect_ = ui::Rect::null();
};

}  // namespace tlk
