/*
 * Tests how the video engine straightens a member's document: it keeps a base quadrilateral
 * (detected in or set on the member's picture) and a target quadrilateral, asks a view of that
 * member for the 3×3 matrix between them, stores it, and sends it as a "change" command. The
 * fixture runs member 1's engine with a data engine on a loopback session and no camera. Pictures
 * of other members are handed in by the test, and virtual time is advanced by hand. Sent commands
 * are read back from the session's log of data messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "CallQualityReport/TLKCallQualityMgr.h"
#include "CallQualityReport/TempDir.h"
#include "Data/TLKDataEngine.h"
#include "Platform/Codec/PixelBuffer.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/CallObserver.h"
#include "Platform/System/DeviceOrientation.h"
#include "Runtime/Dict.h"
#include "Runtime/NotificationCenter.h"
#include "Support/DocumentScenes.h"
#include "Transport/Loopback/TLKLoopbackSession.h"
#include "Transport/TransportFixture.h"
#include "Video/OpenGL/TLKGLView.h"
#include "Video/TLKVideoEngine.h"

namespace tlk::test {
namespace {

constexpr int64_t kLocal = 1;
constexpr int64_t kA = 2;
constexpr int64_t kB = 3;

// The engine of member 1 in a call with 2 and 3, without a camera: pictures of the others come from
// the test and transform commands go out on a loopback session, in virtual time.
class VideoEnginePerspectiveTest : public TransportFixture {
 protected:
  VideoEnginePerspectiveTest() {
    // Participants are set before anything starts, so the engines see members 2 and 3 as part of
    // the call from their first step.
    session->setActiveParticipants({kLocal, kA, kB});
    orientation.setOrientation(DeviceOrientationPortrait);
    data->setTransportSession(session);
    data->Start();
    engine->setTransportSession(session);
    engine->Start();
    // Runs the work that Start queued, so each test begins with both engines running.
    rt.advance(0);
  }
  // The destructor body runs before members are destroyed, so the engine stops and its queued
  // teardown runs while the notification center, session and data engine it uses are still alive.
  ~VideoEnginePerspectiveTest() override {
    engine->Stop();
    rt.advance(100);
  }

  // The view registers with the engine through the weak registry pointer and is bound to uid, so
  // pictures and matrices of that member reach it without the test holding it in the engine.
  std::shared_ptr<TLKGLView> makeView(int64_t uid, double width = 640, double height = 360) {
    auto view = TLKGLView::initWithFrame(ui::Rect::make(0, 0, width, height),
                                         {rt, sdwan.logger(), notifications, application, orientation,
                                          std::weak_ptr<TLKGLViewRegistry>(engine)});
    view->setWindow("main window");
    view->setVideoContentMode(TLKVideoContentModeStretch);
    view->setUid(uid);
    return view;
  }
  // A decoded picture of a member, drawn into its views.
  void show(int64_t from, const std::shared_ptr<codec::PixelBuffer>& picture) {
    engine->receiveVideoFrame(picture, std::make_shared<TLKVideoFrameContext>(), from);
    // The zero-length advance runs the drawing that receiveVideoFrame queued, so views show the
    // picture when show returns.
    rt.advance(0);
  }
  // Returns every data message sent so far, not only new ones, parsed as dictionaries in send
  // order; runUntilIdle first flushes pending sends. Callers compare sizes across calls to count
  // new commands.
  std::vector<Dict> sentCommands() {
    rt.runUntilIdle();
    std::vector<Dict> out;
    for (const auto& s : session->sent()) {
      if (s.kind == TLKLoopbackSession::Kind::Data)
        out.push_back(*dict::parse(std::string(s.data.begin(), s.data.end())));
    }
    return out;
  }
  // Empty when the engine has no transform record for uid yet; tests use this to see whether a
  // call created one.
  std::optional<TLKVideoTransform> record(int64_t uid) { return engine->transforms().transformOf(uid); }

  // Members are built in declaration order: documents before quality (which takes its path), and
  // notifications, application, orientation, calls, session and data all before engine, which
  // takes them.
  TempDir documents;
  TLKCallQualityMgr quality{sdwan, {}, documents.path()};
  NotificationCenter notifications;
  ApplicationState application{notifications};
  DeviceOrientationProvider orientation{notifications};
  CallObserver calls;
  std::shared_ptr<TLKLoopbackSession> session =
      std::make_shared<TLKLoopbackSession>(900, kLocal, std::vector<std::string>{"r1"});
  std::shared_ptr<TLKDataEngine> data = TLKDataEngine::create(sdwan, std::filesystem::path());
  std::shared_ptr<TLKVideoEngine> engine = TLKVideoEngine::make({.service = sdwan,
                                                                 .quality = quality,
                                                                 .notifications = notifications,
                                                                 .application = application,
                                                                 .deviceOrientation = orientation,
                                                                 .callObserver = calls,
                                                                 .dataEngine = data});
};

// Quadrilaterals are eight values: four x, y pairs in the order top-left, top-right, bottom-left,
// bottom-right, with y growing downward, as the default and cases below show.
void expectQuad(const TLKQuadrilateral& got, const TLKQuadrilateral& expected, double tolerance,
                const std::string& what) {
  for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(got[i], expected[i], tolerance) << what << ", value " << i;
}

// The record holds single-precision corners; this widens them to the double quadrilateral the
// engine and view take.
TLKQuadrilateral fromRecord(const TLKQuad& q) {
  return {q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7]};
}

const TLKMatrix3 kIdentity = TLKMatrix3Identity;

// An unknown member's base reads back as the default and creates a record with that default, so
// later setPerspectiveRect has a base to work from.
TEST_F(VideoEnginePerspectiveTest, BaseRectStartsAtTheDefaultAndKeepsWhatIsSet) {
  TLKQuadrilateral corners{};
  EXPECT_FALSE(engine->getBaseRect(corners, kA, false));
  EXPECT_EQ(corners, TLKDefaultQuadrilateral);
  ASSERT_TRUE(record(kA));
  EXPECT_EQ(record(kA)->base, (TLKQuad{0.25f, 0.25f, 0.75f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f}));

  const TLKQuadrilateral page{0.31, 0.12, 0.72, 0.15, 0.2, 0.88, 0.83, 0.8};
  engine->setBaseRect(page, kA);
  engine->getBaseRect(corners, kA, false);
  // The record keeps floats, so a double such as 0.31 comes back only within about 1e-7.
  expectQuad(corners, page, 1e-7, "read back in single precision");
  engine->getPerspectiveRect(corners, kA);
  expectQuad(corners, page, 1e-7, "no perspective rect yet: the base one");
  EXPECT_TRUE(sentCommands().empty()) << "quadrilaterals alone are not sent";
}

// Both calls below need a base first; each logs the same warning once, for two in all, and neither
// creates a record.
TEST_F(VideoEnginePerspectiveTest, MissingPreconditionsAreLoggedAndLeaveTheRecord) {
  const TLKQuadrilateral page{0.31, 0.12, 0.72, 0.15, 0.2, 0.88, 0.83, 0.8};
  engine->setPerspectiveRect(page, kA);
  engine->autoPerspectiveTransform(kA);
  EXPECT_EQ(log.countStarting(TLKLogLevelWarning, "error for base rect not set while perspective transform"),
            2u);
  EXPECT_FALSE(record(kA));
  TLKQuadrilateral untouched = page;
  engine->getPerspectiveRect(untouched, kA);
  EXPECT_EQ(untouched, page);

  // No view of the member: nothing is detected, the default is stored.
  TLKQuadrilateral corners{};
  // With no view of kB there is no picture to detect in, so getBaseRect returns false but still
  // stores the default base, which lets setPerspectiveRect below keep its target.
  EXPECT_FALSE(engine->getBaseRect(corners, kB, true));
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "error for glview = nil for uid:3 while getBaseRect"));
  EXPECT_EQ(corners, TLKDefaultQuadrilateral);
  // The perspective rect is kept, but without a view there is no matrix and nothing to send.
  engine->setPerspectiveRect(page, kB);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "error for glview = nil for uid:3 while perspective transform"));
  ASSERT_TRUE(record(kB)->perspective);
  expectQuad(fromRecord(*record(kB)->perspective), page, 1e-7, "stored");
  EXPECT_FALSE(record(kB)->matrix);
  EXPECT_TRUE(sentCommands().empty());
}

// Each target fills 0.9 of the view along the longer side, centred, with the base's
// width-to-height ratio. For example, the wide base is 0.8 by 0.4, so the target is 0.9 by 0.45,
// from y 0.275 to 0.725. The tall base is 0.2 by 0.8, giving a target 0.225 wide, from 0.3875 to
// 0.6125.
TEST_F(VideoEnginePerspectiveTest, AutomaticTargetIsACentredRectangleOfTheDocumentsShape) {
  auto view = makeView(kA);
  show(kA, toNV12(RgbPicture(64, 36)));
  struct Case {
    const char* name;
    TLKQuadrilateral base;
    TLKQuadrilateral target;
  };
  const Case cases[] = {
      {"wide rectangle",
       {0.1, 0.1, 0.9, 0.1, 0.1, 0.5, 0.9, 0.5},
       {0.05, 0.275, 0.95, 0.275, 0.05, 0.725, 0.95, 0.725}},
      {"tall rectangle",
       {0.3, 0.1, 0.5, 0.1, 0.3, 0.9, 0.5, 0.9},
       {0.3875, 0.05, 0.6125, 0.05, 0.3875, 0.95, 0.6125, 0.95}},
      // The top is half as long as the bottom: the page is tilted away, so it is taller than it looks.
      {"tilted away",
       {0.4, 0.2, 0.6, 0.2, 0.3, 0.8, 0.7, 0.8},
       {0.35, 0.05, 0.65, 0.05, 0.35, 0.95, 0.65, 0.95}},
  };
  // Commands accumulate across cases, so each case expects exactly one more.
  size_t sent = 0;
  for (const auto& c : cases) {
    engine->setBaseRect(c.base, kA);
    engine->autoPerspectiveTransform(kA);
    TLKQuadrilateral target{};
    engine->getPerspectiveRect(target, kA);
    expectQuad(target, c.target, 1e-6, c.name);
    // The stored matrix must be the one the view itself derives from the stored base and the
    // computed target, within 1e-4.
    const auto expected = view->getPerspectiveMatrixOfBase(fromRecord(*record(kA)->base), target);
    ASSERT_TRUE(expected) << c.name;
    for (size_t i = 0; i < 9; ++i) EXPECT_NEAR((*record(kA)->matrix)[i], (*expected)[i], 1e-4) << c.name;
    const auto commands = sentCommands();
    ASSERT_EQ(commands.size(), ++sent) << c.name;
    EXPECT_EQ(commands.back()["op"], "change");
    EXPECT_EQ(commands.back()["tuid"], kA);
    EXPECT_EQ(TLKMatrix3FromDictionary(commands.back()["matrix"]), record(kA)->matrix) << c.name;
  }

  // Three corners on a line have no shape to keep.
  const auto before = record(kA);
  engine->setBaseRect({0.2, 0.2, 0.5, 0.2, 0.2, 0.8, 0.8, 0.2}, kA);
  engine->autoPerspectiveTransform(kA);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "error for base rect not convex while perspective transform"));
  EXPECT_EQ(record(kA)->perspective, before->perspective);
  EXPECT_EQ(record(kA)->matrix, before->matrix);
  EXPECT_EQ(sentCommands().size(), sent);
}

// When target equals base, the matrix is the identity within 1e-5, and a matrix is still sent
// once.
TEST_F(VideoEnginePerspectiveTest, BaseShownAtItselfIsTheIdentityAndBadCornersChangeNothing) {
  auto view = makeView(kA);
  show(kA, toNV12(RgbPicture(64, 36)));
  const TLKQuadrilateral page{0.31, 0.12, 0.72, 0.15, 0.2, 0.88, 0.83, 0.8};
  engine->setBaseRect(page, kA);
  engine->setPerspectiveRect(page, kA);
  ASSERT_TRUE(record(kA)->matrix);
  for (size_t i = 0; i < 9; ++i) EXPECT_NEAR((*record(kA)->matrix)[i], kIdentity[i], 1e-5) << i;
  ASSERT_EQ(sentCommands().size(), 1u);

  const auto matrix = record(kA)->matrix;
  // The first quad lists the bottom corners in swapped order, so its edges cross; the second
  // collapses all four corners to one point. Neither yields a matrix.
  for (const TLKQuadrilateral& bad : {TLKQuadrilateral{0.2, 0.2, 0.8, 0.2, 0.8, 0.8, 0.2, 0.8},
                                      TLKQuadrilateral{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}}) {
    log.clear();
    engine->setPerspectiveRect(bad, kA);
    EXPECT_TRUE(log.has(TLKLogLevelWarning,
                        "error for perspective matrix = nil for uid:2 while perspective transform"));
    EXPECT_EQ(record(kA)->matrix, matrix) << "the views keep the last good correction";
  }
  EXPECT_EQ(sentCommands().size(), 1u);

  // Corners beyond the view's edges are corners all the same.
  engine->setBaseRect({-0.1, -0.2, 1.1, -0.1, -0.2, 1.2, 1.1, 1.1}, kA);
  engine->setPerspectiveRect(TLKDefaultQuadrilateral, kA);
  ASSERT_TRUE(record(kA)->matrix);
  EXPECT_NE(record(kA)->matrix, matrix);
  EXPECT_EQ(sentCommands().size(), 2u);
}

// Detection runs on a rendered scene shown in two views of different sizes; one detection serves
// both.
TEST_F(VideoEnginePerspectiveTest, AFoundDocumentIsStraightenedInEveryViewOfTheMember) {
  auto large = makeView(kA, 640, 360);
  auto small = makeView(kA, 160, 90);
  const DocumentScene& scene = documentScenes()[1];
  const auto picture = toNV12(renderScene(scene));
  show(kA, picture);

  TLKQuadrilateral corners{};
  ASSERT_TRUE(engine->getBaseRect(corners, kA, true));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "there are 2 glviews for uid:2 while perspective transform"));
  for (size_t i = 0; i < 8; ++i) {
    // Scene corners are in pixels; even indices are x, divided by width, and odd indices are y,
    // divided by height, to compare with normalized corners within 0.02.
    const double truth = scene.corners[i] / (i % 2 ? scene.height : scene.width);
    EXPECT_NEAR(corners[i], truth, 0.02) << i;
  }
  engine->autoPerspectiveTransform(kA);
  const auto sent = sentCommands();
  ASSERT_EQ(sent.size(), 1u);
  const auto matrix = record(kA)->matrix;
  ASSERT_TRUE(matrix);
  EXPECT_NE(*matrix, kIdentity);
  EXPECT_EQ(TLKMatrix3FromDictionary(sent[0]["matrix"]), matrix);

  // A new picture is needed for the views to draw with the stored matrix; both views get the same
  // matrix whatever their size.
  show(kA, picture);
  EXPECT_EQ(large->perspectiveMatrix(), *matrix);
  EXPECT_EQ(small->perspectiveMatrix(), *matrix);
  // The page's centre now shows in the view's centre: white paper there, not the dark desk.
  const gl::RGBAPixels pixels = large->snapshot();
  // Averages the top byte of each RGBA value, the red channel, over the 15×15 block (225 pixels)
  // around the centre; above 150 means light paper.
  double red = 0;
  for (int y = -7; y <= 7; ++y) {
    for (int x = -7; x <= 7; ++x) red += double(pixels.at(pixels.width / 2 + x, pixels.height / 2 + y) >> 24);
  }
  EXPECT_GT(red / 225, 150);
}

TEST_F(VideoEnginePerspectiveTest, ABlankWallKeepsTheDefaultCorners) {
  auto view = makeView(kB);
  DocumentScene wall;
  wall.background = SceneBackground::Gradient;
  // All corners sit at negative pixel positions, outside the picture, so the render has no page
  // and detection must fail.
  wall.corners = {-10, -10, -5, -10, -10, -5, -5, -5};  // no page in the picture
  show(kB, toNV12(renderScene(wall)));
  TLKQuadrilateral corners{};
  EXPECT_FALSE(engine->getBaseRect(corners, kB, true));
  EXPECT_EQ(corners, TLKDefaultQuadrilateral);
}

}  // namespace
}  // namespace tlk::test
