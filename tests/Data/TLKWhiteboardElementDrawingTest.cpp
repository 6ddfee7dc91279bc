/*
 * Renders single whiteboard elements into a fresh 200 by 200 offscreen image at scale 1 and checks
 * chosen pixels, so normalised coordinates map to points by multiplying by 200. Helpers build
 * elements attached to a test board, draw them through a page rectangle, and count pixels with any
 * alpha. Cases cover stroke shapes, erasing, page offsets, selection and lock outlines, pictures,
 * text, nicknames, and groups with their cache. A derived fixture adds a temporary cache directory
 * and uses the simulated clock to test picture loading and repeated sync requests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numbers>

#include "Data/ElementSamples.h"
#include "Data/TLKWhiteboardPictureCache.h"
#include "Data/TestBoard.h"
#include "Platform/UI/ImageCodec.h"
#include "Platform/UI/ImageContext.h"
#include "Runtime/SimRuntime.h"
#include "Support/LogCapture.h"

namespace tlk::test {
namespace {

// Colours are ARGB with alpha in the top byte, which is how alpha() reads them and how pixelAt
// returns them.
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kBlue = 0xFF0000FFu;

uint32_t alpha(uint32_t argb) {
  return argb >> 24;
}

// Board 200 points wide at scale 1: normalised 0.5 is x = 100.
class ElementDrawingTest : public ::testing::Test {
 protected:
  // Drawing reads board-wide settings, such as its width and track mode, through this link, so
  // every element under test is adopted first.
  ElementPtr adopt(ElementPtr e) {
    e->whiteboard = board;
    return e;
  }
  ElementPtr stroke(int32_t type, std::vector<ui::Point> pts, uint32_t color = kRed) {
    auto e = adopt(makeElement(type, std::move(pts)));
    e->color = static_cast<int32_t>(color);
    e->size = 50;  // 10 points wide
    return e;
  }
  ElementPtr picture(ui::Rect rect, uint32_t color) {
    // A 4 by 4 opaque PNG of one colour shows as a solid block when drawn into the element's rect,
    // so single pixels can be compared against the exact colour.
    auto src = ui::ImageContext::make({4, 4}, false, 1);
    src->context().fillRect(ui::Rect::make(0, 0, 4, 4), ui::Color::fromARGB(color));
    auto e = adopt(makeElement(TLKWhiteboardElementTypeImage));
    e->data = std::make_shared<TLKWhiteboardElement::Bytes>(*ui::encodePNG(*src->image()));
    e->rect = rect;
    return e;
  }
  std::shared_ptr<const ui::Image> draw(const ElementPtr& e, ui::Rect page = ui::Rect::make(0, 0, 200, 200),
                                        uint32_t background = 0) {
    // Each draw starts from a fully transparent image, so any pixel with alpha marks something the
    // element drew.
    auto ctx = ui::ImageContext::make({200, 200}, false, 1);
    if (background) ctx->context().fillRect(ui::Rect::make(0, 0, 200, 200), ui::Color::fromARGB(background));
    // The page rectangle is in board points, and its origin is subtracted so that elements on
    // later pages land in this image.
    e->renderToCurrentContextInRect(ctx->context(), page);
    return ctx->image();
  }
  static int covered(const ui::Image& img) {
    int n = 0;
    for (int y = 0; y < img.pixelHeight(); ++y)
      for (int x = 0; x < img.pixelWidth(); ++x) n += alpha(img.pixelAt(x, y)) > 0;
    return n;
  }

  SimRuntime rt;
  TLKLogger logger;
  LogCapture log{logger};
  std::shared_ptr<TestBoard> board = std::make_shared<TestBoard>(rt, logger, 200);
};

TEST_F(ElementDrawingTest, StrokeShapesLandWhereTheirPointsSay) {
  struct Probe {
    int x, y;
    bool inked;
  };
  struct Case {
    const char* name;
    int32_t type;
    std::vector<ui::Point> pts;
    std::vector<Probe> probes;
  };
  // Each shape probes points on its outline and points that would be inked only if it were drawn
  // otherwise. The line and rectangle ignore their middle point: the line runs (20,20) to
  // (180,180), so (60,180) stays empty, and the rectangle spans (40,40) to (160,120) with an empty
  // inside. The ellipse has radii 60 and 30 about (100,70), so its top is at y 40, and (100,12)
  // stays empty.
  const Case cases[] = {
      {"doodle",
       1,
       {{0.1, 0.1}, {0.5, 0.1}, {0.9, 0.1}},
       {{100, 20, true}, {30, 20, true}, {100, 40, false}}},
      {"line",
       10,
       {{0.1, 0.1}, {0.3, 0.9}, {0.9, 0.9}},
       {{100, 100, true}, {20, 20, true}, {60, 180, false}}},
      {"rectangle",
       20,
       {{0.2, 0.2}, {0.5, 0.9}, {0.8, 0.6}},
       {{40, 80, true}, {100, 120, true}, {100, 80, false}}},
      // Circle round the midpoint (100, 70), diameter the longer side, 120.
      {"circle",
       30,
       {{0.2, 0.2}, {0.8, 0.5}},
       {{160, 70, true}, {100, 10, true}, {100, 70, false}, {40, 40, false}}},
      {"ellipse",
       32,
       {{0.2, 0.2}, {0.8, 0.5}},
       {{40, 70, true}, {100, 40, true}, {100, 70, false}, {100, 12, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto img = draw(stroke(c.type, c.pts));
    for (const Probe& p : c.probes) {
      // A 10-point stroke fully covers each probe, so a probe is either the pure colour or fully
      // transparent.
      EXPECT_EQ(img->pixelAt(p.x, p.y), p.inked ? kRed : 0u) << p.x << "," << p.y;
    }
  }
}

TEST_F(ElementDrawingTest, FamilyTypesWithoutOutlineDrawNothing) {
  // These types draw nothing even when given points.
  for (int32_t type : {11, 12, 21, 22, 23, 31, 33}) {
    EXPECT_EQ(covered(*draw(stroke(type, zigzag(10)))), 0) << type;
  }
}

TEST_F(ElementDrawingTest, SinglePointDoodleIsADot) {
  const auto img = draw(stroke(TLKWhiteboardElementTypeDoodle, {{0.5, 0.5}}));
  EXPECT_EQ(img->pixelAt(100, 100), kRed);
  EXPECT_EQ(img->pixelAt(102, 102), kRed);
  EXPECT_EQ(img->pixelAt(108, 100), 0u);
  // A dot 10 points across has an area of π·25 ≈ 78.5 pixels; 12 pixels of slack allow for partly
  // covered edge pixels.
  EXPECT_NEAR(covered(*img), std::numbers::pi * 25, 12);
}

TEST_F(ElementDrawingTest, EraserClearsWhatIsBelow) {
  // Colour 0 clears rather than paints: drawn over blue, the 10-point line leaves transparent
  // pixels, while a row 20 points away keeps the background.
  const auto img = draw(stroke(TLKWhiteboardElementTypeLine, {{0.0, 0.5}, {1.0, 0.5}}, 0),
                        ui::Rect::make(0, 0, 200, 200), kBlue);
  EXPECT_EQ(img->pixelAt(100, 100), 0u);
  EXPECT_EQ(img->pixelAt(100, 120), kBlue);
}

TEST_F(ElementDrawingTest, PageOriginAndOffsetMoveTheDrawing) {
  auto e = stroke(TLKWhiteboardElementTypeLine, {{0.1, 0.6}, {0.9, 0.6}});
  // The line lies at 0.6 + 0.1 = 0.7, which is y 140 on the board. The page starts at y 100, so
  // the line shows at y 40, and y 140 in the image stays empty.
  e->offset = {0, 0.1};
  const auto img = draw(e, ui::Rect::make(0, 100, 200, 200));  // the second page
  EXPECT_EQ(img->pixelAt(100, 40), kRed);
  EXPECT_EQ(img->pixelAt(100, 140), 0u);
}

TEST_F(ElementDrawingTest, InactiveOrEmptyStrokesDrawNothing) {
  auto deleted = stroke(TLKWhiteboardElementTypeDoodle, zigzag(5));
  deleted->status = TLKWhiteboardElementStatusDeleted;
  EXPECT_EQ(covered(*draw(deleted)), 0);
  // A deleted element is skipped silently, whereas an element with empty points logs an error.
  EXPECT_TRUE(log.lines().empty());

  auto empty = stroke(TLKWhiteboardElementTypeDoodle, {});
  EXPECT_EQ(covered(*draw(empty)), 0);
  EXPECT_TRUE(log.has(TLKLogLevelError, "wb: incorrect element with data: (null)"));
}

TEST_F(ElementDrawingTest, SelectedStrokeGetsADashedOutline) {
  auto e = stroke(TLKWhiteboardElementTypeLine, {{0.1, 0.5}, {0.9, 0.5}});
  e->setSelected(true);
  const auto img = draw(e);
  EXPECT_EQ(img->pixelAt(100, 100), kRed);
  // The outline runs along the stroke's edge 5 points above the centre line (half in the pixel row
  // above it), dashed light and dark grey without gaps; unselected, that row stays empty.
  int light = 0, dark = 0;
  // x 30 to 170 stays inside the stroke's ends at 20 and 180. Equal red and green mark grey, and
  // more than 50 pixels of each shade among 140 show that the dashes alternate.
  for (int x = 30; x < 170; ++x) {
    const uint32_t p = img->pixelAt(x, 94);
    const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF;
    ASSERT_GT(alpha(p), 60u) << x;
    EXPECT_EQ(r, g) << x;
    (r > 128 ? light : dark)++;
  }
  EXPECT_GT(light, 50);
  EXPECT_GT(dark, 50);
  EXPECT_EQ(draw(stroke(TLKWhiteboardElementTypeLine, {{0.1, 0.5}, {0.9, 0.5}}))->pixelAt(100, 94), 0u);
}

TEST_F(ElementDrawingTest, PictureFillsItsRectangleAndTurns) {
  // The rect maps to (50, 50, 100, 50) in points, so (100,60) and (60,60) are inside it and
  // (100,30) is above it.
  auto e = picture(ui::Rect::make(0.25, 0.25, 0.5, 0.25), 0xFF00FF00u);
  auto img = draw(e);
  EXPECT_EQ(img->pixelAt(100, 60), 0xFF00FF00u);
  EXPECT_EQ(img->pixelAt(60, 60), 0xFF00FF00u);
  EXPECT_EQ(img->pixelAt(100, 30), 0u);

  // Turned about its centre (100, 75), the block spans x 75 to 125 and y 25 to 125, so it now
  // covers (100,30) but no longer (60,62).
  e->transform = ui::AffineTransform::rotation(std::numbers::pi / 2);  // 100 × 50 turned upright
  img = draw(e);
  EXPECT_EQ(img->pixelAt(100, 30), 0xFF00FF00u);
  EXPECT_EQ(img->pixelAt(60, 62), 0u);

  e->setSelected(true);
  e->transform = ui::AffineTransform::identity();
  img = draw(e);
  // On the rect's left edge, the selection outline is drawn opaque over the picture.
  EXPECT_NE(img->pixelAt(50, 75), 0xFF00FF00u);  // the selection rectangle's edge
  EXPECT_EQ(alpha(img->pixelAt(50, 75)), 255u);
}

TEST_F(ElementDrawingTest, UndecodablePictureDrawsOnlyItsSelection) {
  auto e = adopt(makeElement(TLKWhiteboardElementTypeImage));
  setBytes(e, "not a picture");
  e->rect = ui::Rect::make(0.25, 0.25, 0.5, 0.5);
  // A picture that fails to decode draws nothing, but selection still outlines its 100 by 100
  // rect, about 400 edge pixels, and leaves the centre empty.
  EXPECT_EQ(covered(*draw(e)), 0);
  e->setSelected(true);
  const auto img = draw(e);
  EXPECT_GT(covered(*img), 300);
  EXPECT_EQ(alpha(img->pixelAt(100, 100)), 0u);
}

TEST_F(ElementDrawingTest, TextIsDrawnInItsRectangle) {
  auto e = adopt(makeElement(TLKWhiteboardElementTypeText));
  setBytes(e, "Hello board, wrapped words");
  e->color = static_cast<int32_t>(0xFF0000FFu);
  e->size = 100;  // 20 points
  e->rect = ui::Rect::make(0.1, 0.1, 0.4, 0.2);
  const auto img = draw(e);
  int inside = 0, outside = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) {
      if (alpha(img->pixelAt(x, y)) == 0) continue;
      const bool in = x >= 20 && x < 100 && y >= 20 && y < 80;  // rect with its 20 extra points of height
      (in ? inside : outside)++;
    }
  // More than 150 inked pixels inside and none outside show that the text stays within its rect
  // and the extra height.
  EXPECT_GT(inside, 150);
  EXPECT_EQ(outside, 0);

  // Measured on one line, the text is wider than the 80-point rect. Limited to 80 points it wraps,
  // so its height exceeds one and a half single-line heights.
  const ui::Size wide = e->textSizesingleLine();
  const ui::Size narrow = e->textSizeBaseWidth(80);
  EXPECT_GT(wide.width, 80);
  EXPECT_LE(narrow.width, 80);
  EXPECT_GT(narrow.height, wide.height * 1.5);

  // Bytes that are not valid UTF-8 draw no text.
  setBytes(e, "\xff\xfe");
  EXPECT_EQ(covered(*draw(e)), 0);
}

TEST_F(ElementDrawingTest, NickNameShowsWhileOthersChangeIt) {
  auto e = stroke(TLKWhiteboardElementTypeLine, {{0.5, 0.8}, {0.9, 0.8}});
  // The rect's corner is at (20,20) in points. The line at y 160 stays clear of the probed region,
  // so any ink there comes from the name label.
  e->rect = ui::Rect::make(0.1, 0.1, 0.5, 0.5);
  e->setChangingByOthers(true);
  e->selectedUid = 42;
  board->nickNames[42] = "Ann";
  auto inCorner = [](const ui::Image& img) {
    int n = 0;
    for (int y = 20; y < 45; ++y)
      for (int x = 20; x < 60; ++x) n += alpha(img.pixelAt(x, y)) > 0;
    return n;
  };
  EXPECT_EQ(inCorner(*draw(e)), 0);
  // Although the element is marked as changed by another user, the name is drawn only while the
  // board's track mode is 1.
  board->trackMode = 1;
  EXPECT_GT(inCorner(*draw(e)), 30);
}

TEST_F(ElementDrawingTest, GroupDrawsItsMembersThroughItsCache) {
  auto line = stroke(TLKWhiteboardElementTypeLine, {{0.1, 0.1}, {0.9, 0.1}});
  auto pic = picture(ui::Rect::make(0.5, 0.5, 0.25, 0.25), 0xFF00FF00u);
  // 0.075 × 200 = 15 points: the 10-point line running x 20 to 180 at y 20 extends 5 points around
  // its ends and sides.
  line->rect = ui::Rect::make(0.075, 0.075, 0.85, 0.05);  // with half the line width around it
  auto group = adopt(makeGroup({line, pic}));
  // The group's rect is the union of its members' rects, so its cache image covers both.
  group->rect = line->rectWithOffset().unionWith(pic->rectWithOffset());
  const auto img = draw(group);
  EXPECT_EQ(img->pixelAt(100, 20), kRed);
  EXPECT_EQ(img->pixelAt(125, 125), 0xFF00FF00u);
  EXPECT_EQ(img->pixelAt(60, 125), 0u);
  ASSERT_TRUE(group->image);  // the cache is kept

  // Only groups have a cache to draw; for any other element the call returns false and logs an
  // error.
  EXPECT_FALSE(line->drawCacheForCombinataionElement());
  EXPECT_TRUE(log.has(TLKLogLevelError, "wb: can not draw cache for not combination element"));
}

TEST_F(ElementDrawingTest, OnlyRectDrawsTheSelectionOutlineByLock) {
  auto e = picture(ui::Rect::make(0.25, 0.25, 0.5, 0.5), 0xFF00FF00u);
  auto onlyRect = [&] {
    auto ctx = ui::ImageContext::make({200, 200}, false, 1);
    e->renderToCurrentContextInRectWithOnlyRect(ctx->context(), ui::Rect::make(0, 0, 200, 200));
    return ctx->image();
  };
  // Without selection this method draws nothing. With selection it draws only the outline, never
  // the picture itself.
  EXPECT_EQ(covered(*onlyRect()), 0);
  e->setSelected(true);
  const int thin = covered(*onlyRect());
  EXPECT_GT(thin, 300);
  EXPECT_EQ(alpha(onlyRect()->pixelAt(100, 100)), 0u);  // the picture itself is not drawn
  e->lockStatus = 1;
  // A locked element's outline is 2.5 points wide, so it covers more than twice the pixels of the
  // unlocked one.
  EXPECT_GT(covered(*onlyRect()), thin * 2);  // 2.5 points wide

  auto s = stroke(TLKWhiteboardElementTypeLine, {{0.1, 0.5}, {0.9, 0.5}});
  s->setSelected(true);
  auto ctx = ui::ImageContext::make({200, 200}, false, 1);
  s->renderToCurrentContextInRectWithOnlyRect(ctx->context(), ui::Rect::make(0, 0, 200, 200));
  const auto img = ctx->image();
  EXPECT_EQ(alpha(img->pixelAt(100, 100)), 0u);  // outline only, not the stroke
  EXPECT_GT(covered(*img), 150);
}

class PictureLoadingTest : public ElementDrawingTest {
 protected:
  void SetUp() override {
    // A directory per process id keeps concurrent test processes apart. It is emptied before each
    // test and removed after it.
    dir = std::filesystem::temp_directory_path() / ("tlk-picture-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    board->tmp = dir;
    // The session and board id become part of the cache file name, together with the element's uid
    // and eid.
    board->session = 555;
    board->id = 3;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(PictureLoadingTest, CachedFileIsUsed) {
  auto bytes = *picture(ui::Rect::make(0, 0, 1, 1), 0xFF00FF00u)->data;
  // The name follows cache_image_<session>_<board id>_<uid>_<eid>, where 1001 and 7 are the sample
  // image element's uid and eid, as the sync requests below show.
  ASSERT_TRUE(TLKWriteFileAtomically(dir / "cache_image_555_3_1001_7", bytes));
  auto e = adopt(makeElement(TLKWhiteboardElementTypeImage));
  e->rect = ui::Rect::make(0.25, 0.25, 0.5, 0.5);
  const auto img = draw(e);
  EXPECT_EQ(img->pixelAt(100, 100), 0xFF00FF00u);
  ASSERT_TRUE(e->data);
  EXPECT_EQ(*e->data, bytes);
  // A cache hit fills the element's data, so no sync request is made.
  EXPECT_TRUE(board->syncRequests.empty());
  const std::string path = (dir / "cache_image_555_3_1001_7").string();
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: search in image cache:" + path));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: 在本地cache中找到图片:" + path));
}

TEST_F(PictureLoadingTest, MissingBytesAreAskedForAtMostTenTimesWithGrowingPauses) {
  auto e = adopt(makeElement(TLKWhiteboardElementTypeImage));
  e->rect = ui::Rect::make(0.25, 0.25, 0.5, 0.5);
  // Draw every 100 ms for a minute.
  for (int i = 0; i < 600; ++i) {
    draw(e);
    rt.advance(100);
  }
  // Pauses grow by one second per request: request n follows n + 1 seconds after the previous one,
  // so ten requests span 2 + 3 + … + 10 = 54 seconds.
  ASSERT_EQ(board->syncRequests.size(), 10u);
  for (size_t n = 0; n < 10; ++n) {
    EXPECT_EQ(board->syncRequests[n].times, int32_t(n));
    EXPECT_EQ(board->syncRequests[n].eid, 7);
    EXPECT_EQ(board->syncRequests[n].uid, 1001);
    if (n > 0) {
      // After request n-1 the next may follow (n-1) + 2 seconds later.
      EXPECT_EQ(board->syncRequests[n].atMs - board->syncRequests[n - 1].atMs, int64_t(n + 1) * 1000);
    }
  }
  // The element's own counter matches the number of requests made.
  EXPECT_EQ(e->numRequestForSyncData, 10);
}

}  // namespace
}  // namespace tlk::test
