/*
 * Tests exporting the board to PNG sheets and to a PDF through buildBoardToFileWithType, on a
 * virtual clock. Each test places boxes on chosen pages with boxesOn and starts an export with a
 * recorder block that stores every callback. It then runs the clock until idle and checks the
 * callback codes, the files written, their pixel sizes, sampled colours and log lines. Type 1
 * writes sheets of up to ten non-blank pages and type 2 writes one PDF. The tests expect code 1
 * first, then 2 on success, 10 after stopBuildBoard, or 20 when the target cannot be written.
 */
#include <gtest/gtest.h>

#include <regex>

#include "Data/ExternalTool.h"
#include "Data/PagesFixture.h"
#include "Data/TLKWhiteboardPictureCache.h"
#include "Platform/UI/ImageCodec.h"
#include "Platform/UI/PDFContext.h"

namespace tlk::test {
namespace {

// Exports of the 200 × 300 board; callbacks are recorded with the virtual time they arrive at.
class ExportTest : public PagesTest {
 protected:
  // One callback as it arrived; atMs is rt's virtual time when the block ran, so the pauses
  // between sheets can be measured.
  struct Call {
    int32_t code;
    std::string name;
    std::vector<std::string> files;
    int64_t atMs;
  };
  // The block captures this and appends to calls, so the fixture must outlive every export it
  // starts.
  TLKWhiteboardPages::BuildBoardBlock recorder() {
    return [this](int32_t code, const std::string& name, const std::vector<std::string>& files) {
      calls.push_back({code, name, files, rt.nowMs()});
    };
  }
  // Boxes on the given pages, a colour per page.
  void boxesOn(const std::vector<int32_t>& onPages) {
    // One box per listed page, all placed in a single call so the board holds exactly these
    // elements.
    std::vector<ElementPtr> list;
    for (int32_t page : onPages) list.push_back(boxOnPage(page, colorOf(page)));
    place(list);
  }
  static uint32_t colorOf(int32_t page) {
    // Opaque alpha, red = page·37 mod 256, green = page·91 mod 256, blue 0x40, so neighbouring
    // pages differ; page 1 gives 0xFF255B40 and page 3 gives 0xFF6F1140.
    return 0xFF000000u | ((page * 37 % 256) << 16) | ((page * 91 % 256) << 8) | 0x40;
  }
  std::vector<int32_t> codes() const {
    std::vector<int32_t> out;
    for (const auto& c : calls) out.push_back(c.code);
    return out;
  }
  std::shared_ptr<const ui::Image> decodeFile(const std::string& path) {
    // Null when the file cannot be read; a read that succeeds still yields null if the bytes do
    // not decode.
    auto bytes = TLKReadPictureCache(path);
    return bytes ? ui::decodeImage(*bytes) : nullptr;
  }
  // Colour in the middle of the left outline of a page's box, band `slot` of a sheet with pages
  // `pageHeight` tall and `scale` pixels per board point.
  static uint32_t boxEdge(const ui::Image& sheet, int32_t page, int slot, double pageHeight, double scale) {
    // With scale 1 and a width of 200, page 3 gives x = (0.1 + 0.06)·200 = 32 and y = 90 within
    // its band.
    const double x = (0.1 + 0.02 * (page % 10)) * kWidth * scale, y = 0.45 * kWidth * scale;
    return sheet.pixelAt(int(x), int(slot * pageHeight + y));
  }
  static bool near(uint32_t a, uint32_t b, int tolerance) {
    // Only shifts 0, 8 and 16 are compared, so alpha is ignored and each colour channel may differ
    // by up to tolerance.
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
  }

  std::vector<Call> calls;
};

// 25 pages at fileWidth 100 are drawn at half scale, so each page is 100 × 150 and ten fill a
// 1500-pixel sheet; 25 pages give sheets of 10, 10 and 5.
TEST_F(ExportTest, SheetsOfTenPagesOneSecondApart) {
  std::vector<int32_t> used;
  for (int32_t page = 0; page < 25; ++page) used.push_back(page);
  boxesOn(used);
  pages->buildBoardToFileWithType(1, "board", tmp, 100, ui::Color::white(), recorder());
  // Code 1 arrives synchronously with no files, before any sheet is drawn.
  ASSERT_EQ(codes(), std::vector<int32_t>{1});
  EXPECT_TRUE(calls[0].files.empty());
  ASSERT_TRUE(rt.runUntilIdle());

  ASSERT_EQ(codes(), (std::vector<int32_t>{1, 2}));
  const std::vector<std::string> expected = {(tmp / "board_0.png").string(), (tmp / "board_1.png").string(),
                                             (tmp / "board_2.png").string()};
  EXPECT_EQ(calls[1].files, expected);
  EXPECT_EQ(calls[1].atMs, 2000);  // two pauses between three sheets
  const int heights[] = {1500, 1500, 750};
  for (int sheet = 0; sheet < 3; ++sheet) {
    auto picture = decodeFile(expected[sheet]);
    ASSERT_TRUE(picture) << sheet;
    EXPECT_EQ(picture->pixelWidth(), 100);
    EXPECT_EQ(picture->pixelHeight(), heights[sheet]);
    // 1500 / 150 gives ten bands per full sheet and 750 / 150 gives five on the last; band slot of
    // sheet s holds page s·10 + slot.
    for (int slot = 0; slot < heights[sheet] / 150; ++slot) {
      const int32_t page = sheet * 10 + slot;
      EXPECT_TRUE(near(boxEdge(*picture, page, slot, 150, 0.5), colorOf(page), 40)) << "page " << page;
    }
  }
  // One such log line per non-blank page drawn.
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "wb: build board to image contain elements image"), 25u);
  EXPECT_TRUE(log.has(TLKLogLevelInfo,
                      "wb: build board fn:board fp:" + tmp.string() + " fw:100.000000 fh:150.000000"));
}

TEST_F(ExportTest, BlankPagesLeaveNoGapAndALastFullSheetEndsTheExport) {
  // Thirteen non-blank pages with gaps between them: the first ten are packed into one sheet and
  // 97, 98 and 99 into the second.
  boxesOn({3, 40, 41, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99});
  // fileWidth 0 keeps the board's own width, scale 1, so each band is 300 pixels tall.
  pages->buildBoardToFileWithType(1, "gaps", tmp, 0, ui::Color::white(), recorder());
  ASSERT_TRUE(rt.runUntilIdle());
  ASSERT_EQ(codes(), (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(calls[1].files.size(), 2u);
  auto first = decodeFile(calls[1].files[0]), second = decodeFile(calls[1].files[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->pixelHeight(), 3000);  // board size: 200 × 300 per page
  EXPECT_EQ(second->pixelHeight(), 900);
  const int32_t order[] = {3, 40, 41, 90, 91, 92, 93, 94, 95, 96};
  for (int slot = 0; slot < 10; ++slot) {
    EXPECT_TRUE(near(boxEdge(*first, order[slot], slot, 300, 1), colorOf(order[slot]), 40)) << slot;
  }
  // Blank page 0 is skipped and logged, not drawn as an empty band.
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: build board to image pass this page 0"));
}

TEST_F(ExportTest, TenthPageBeingTheLastWritesOneSheet) {
  // Pages 90 to 99 are exactly ten, so the first sheet already holds the last page.
  std::vector<int32_t> last10;
  for (int32_t page = 90; page < 100; ++page) last10.push_back(page);
  boxesOn(last10);
  // An empty name and path make the export use the default name px_77_3 inside tmp.
  pages->buildBoardToFileWithType(1, "", "", 0, ui::Color::white(), recorder());
  ASSERT_TRUE(rt.runUntilIdle());
  ASSERT_EQ(codes(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(calls[1].name, "px_77_3");
  EXPECT_EQ(calls[1].files, std::vector<std::string>{(tmp / "px_77_3_0.png").string()});
  // The clock never moves because no pause is scheduled after the sheet holding the last page.
  EXPECT_EQ(rt.nowMs(), 0) << "no further sheet was scheduled";
}

TEST_F(ExportTest, StoppingRemovesTheSheetsWritten) {
  std::vector<int32_t> used;
  for (int32_t page = 0; page < 25; ++page) used.push_back(page);
  boxesOn(used);
  pages->buildBoardToFileWithType(1, "board", tmp, 100, ui::Color::white(), recorder());
  // The second sheet is due one second after the first, so at 500 ms only board_0.png exists.
  rt.advance(500);  // the first sheet is written
  ASSERT_TRUE(std::filesystem::exists(tmp / "board_0.png"));
  pages->stopBuildBoard();
  ASSERT_TRUE(rt.runUntilIdle());
  // Code 10 lists the sheets written before the stop, and the export then deletes them.
  ASSERT_EQ(codes(), (std::vector<int32_t>{1, 10}));
  EXPECT_EQ(calls[1].files, std::vector<std::string>{(tmp / "board_0.png").string()});
  EXPECT_FALSE(std::filesystem::exists(tmp / "board_0.png"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "board_1.png"));
}

TEST_F(ExportTest, UnwritableTargetsReportCode20AndLeaveNoFile) {
  boxesOn({0});
  const auto missing = tmp / "no" / "such" / "dir";
  // Both exports are queued before the clock runs, so both code 1 callbacks come before either
  // code 20.
  pages->buildBoardToFileWithType(1, "sheet", missing, 0, ui::Color::white(), recorder());
  pages->buildBoardToFileWithType(2, "doc", missing, 0, ui::Color::white(), recorder());
  ASSERT_TRUE(rt.runUntilIdle());
  EXPECT_EQ(codes(), (std::vector<int32_t>{1, 1, 20, 20}));
  EXPECT_TRUE(log.has(TLKLogLevelError,
                      "wb: build board write image to path error " + (missing / "sheet_0.png").string()));
  EXPECT_TRUE(
      log.has(TLKLogLevelError, "wb: build board write pdf to path error " + (missing / "doc.pdf").string()));
  // The missing directory is not created by either export.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

struct PDFInfo {
  int pages = 0;
  std::string pageSize;
};

// Runs the pdfinfo tool and parses its text; if the tool fails, pages stays 0 and pageSize stays
// empty.
PDFInfo pdfInfo(const std::filesystem::path& path) {
  PDFInfo info;
  auto text = runTool({"pdfinfo", path.string()});
  if (!text) return info;
  std::smatch m;
  if (std::regex_search(*text, m, std::regex("Pages:\\s+(\\d+)"))) info.pages = std::stoi(m[1]);
  // For output like "Page size: 200 x 300 pts", pageSize becomes "200 x 300".
  if (std::regex_search(*text, m, std::regex("Page size:\\s+([^\\n]*) pts"))) info.pageSize = m[1];
  return info;
}

TEST_F(ExportTest, PdfHoldsTheNonBlankPagesAsTheyAreShown) {
  // Only pages 0, 2 and 5 carry elements, so the PDF should hold three pages in that order.
  boxesOn({0, 2, 5});
  pages->buildBoardToFileWithType(2, "notes", tmp, 0, ui::Color::white(), recorder());
  ASSERT_TRUE(rt.runUntilIdle());
  ASSERT_EQ(codes(), (std::vector<int32_t>{1, 2}));
  const auto pdf = tmp / "notes.pdf";
  EXPECT_EQ(calls[1].files, std::vector<std::string>{pdf.string()});
  const PDFInfo info = pdfInfo(pdf);
  EXPECT_EQ(info.pages, 3);
  // PDF pages are measured in points equal to the board's page size at fileWidth 0.
  EXPECT_EQ(info.pageSize, "200 x 300");
  EXPECT_FALSE(std::filesystem::exists(tmp / "notes.pdf.partial"));

  // Rasterised at one pixel per point, each page matches the cell on screen.
  pages->redrawAll();
  // At 72 dpi one PDF point is one pixel, so page-1.png, page-2.png and page-3.png match 200 × 300
  // screen cells.
  ASSERT_TRUE(runTool({"pdftoppm", "-r", "72", "-png", pdf.string(), (tmp / "page").string()}));
  const int32_t shownPages[] = {0, 2, 5};
  for (int i = 0; i < 3; ++i) {
    auto raster = decodeFile((tmp / ("page-" + std::to_string(i + 1) + ".png")).string());
    ASSERT_TRUE(raster) << i;
    auto screen = shownPage(shownPages[i]);
    EXPECT_LT(meanChannelDifference(*raster, *screen), 1.0) << i;
    // Resampling softens antialiased edges by up to a pixel; nothing more may differ.
    int off = 0;
    for (int y = 0; y < screen->pixelHeight(); ++y)
      for (int x = 0; x < screen->pixelWidth(); ++x)
        off += !near(raster->pixelAt(x, y), screen->pixelAt(x, y), 48);
    // Fewer than 1 % of the pixels may be farther than 48 per channel from the screen.
    EXPECT_LT(off, screen->pixelWidth() * screen->pixelHeight() / 100) << i;
  }
}

TEST_F(ExportTest, PdfNamesAndSizes) {
  boxesOn({1});
  const struct {
    std::string name;
    double fileWidth;
    std::string file, pageSize;
  } cases[] = {
      {"notes.old", 0, "notes.old", "200 x 300"},
      {"wide", 400, "wide.pdf", "400 x 600"},
      {"toolarge", 20000, "toolarge.pdf", "200 x 300"},
      {"", -5, "px_77_3.pdf", "200 x 300"},
  };
  for (const auto& c : cases) {
    calls.clear();
    // An empty name is paired with an empty path, so the default name and directory are used.
    pages->buildBoardToFileWithType(2, c.name, c.name.empty() ? "" : tmp.string(), c.fileWidth,
                                    ui::Color::white(), recorder());
    ASSERT_TRUE(rt.runUntilIdle());
    ASSERT_EQ(codes(), (std::vector<int32_t>{1, 2})) << c.file;
    EXPECT_EQ(calls[1].files, std::vector<std::string>{(tmp / c.file).string()});
    const PDFInfo info = pdfInfo(tmp / c.file);
    EXPECT_EQ(info.pages, 1) << c.file;
    EXPECT_EQ(info.pageSize, c.pageSize) << c.file;
  }
}

TEST_F(ExportTest, StoppedPdfLeavesNoFile) {
  boxesOn({0, 1});
  pages->buildBoardToFileWithType(2, "halfway", tmp, 0, ui::Color::white(), recorder());
  // Stopping before the clock runs means no PDF page is drawn: code 10 comes with no files, and
  // neither the file nor a partial one is left.
  pages->stopBuildBoard();
  ASSERT_TRUE(rt.runUntilIdle());
  EXPECT_EQ(codes(), (std::vector<int32_t>{1, 10}));
  EXPECT_TRUE(calls[1].files.empty());
  EXPECT_FALSE(std::filesystem::exists(tmp / "halfway.pdf"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "halfway.pdf.partial"));
}

TEST_F(ExportTest, ImportedDocumentPagesAreExportedBeneathTheElements) {
  {
    auto doc = ui::PDFContext::make(tmp / "doc.pdf", {100, 150});
    for (int i = 0; i < 2; ++i) {
      doc->beginPage({100, 150});
      doc->context().fillRect(ui::Rect::make(0, 0, 100, 150), ui::Color::fromARGB(kGreen));
      doc->endPage();
    }
    ASSERT_TRUE(doc->close());
  }
  // The two 100 × 150 document pages become the board's pages; at width 200 each is drawn 200 ×
  // 300.
  ASSERT_TRUE(pages->setPDFPath(tmp / "doc.pdf"));
  boxesOn({1});
  pages->buildBoardToFileWithType(1, "withdoc", tmp, 0, ui::Color::white(), recorder());
  pages->buildBoardToFileWithType(2, "withdoc", tmp, 0, ui::Color::white(), recorder());
  ASSERT_TRUE(rt.runUntilIdle());
  EXPECT_EQ(codes(), (std::vector<int32_t>{1, 1, 2, 2}));
  auto sheet = decodeFile((tmp / "withdoc_0.png").string());
  ASSERT_TRUE(sheet);
  // The sheet holds both document pages even though only page 1 has an element.
  EXPECT_EQ(sheet->pixelHeight(), 600);  // both document pages
  // Near the right edge of page 0, away from any box, the green document page shows through.
  EXPECT_TRUE(near(sheet->pixelAt(190, 100), kGreen, 40));
  EXPECT_TRUE(near(boxEdge(*sheet, 1, 1, 300, 1), colorOf(1), 40));
  EXPECT_EQ(pdfInfo(tmp / "withdoc.pdf").pages, 2);
  // One log line per page for the PDF export, because both pages carry document content.
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "wb: build board to pdf contain pdf"), 2u);
}

}  // namespace
}  // namespace tlk::test
