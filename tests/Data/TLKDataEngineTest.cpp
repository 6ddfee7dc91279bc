/*
 * Tests one TLKDataEngine on a loopback session in virtual time, together with the
 * temporary-directory helpers. Sends are moved onto the main queue and numbered by separate
 * broadcast and unicast counters. Incoming frames are routed by the first context byte: whiteboard
 * commands go to the registered board on the main queue, with the transport's sender as uid, and
 * other accepted types go straight to the delegate. Stop makes the engine drop frames until it is
 * restarted, forgets the registered boards and removes old files from the directory it was created
 * with.
 */
#include "Data/TLKDataEngine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Data/TLKTmpDirectory.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TestBoard.h"
#include "Runtime/SimRuntime.h"
#include "Support/LogCapture.h"
#include "Transport/Loopback/TLKLoopbackSession.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"

namespace tlk::test {
namespace {

struct Delivered {
  std::vector<uint8_t> data;
  TLKDataFrameContext context;
  int64_t from;
};

class RecordingDelegate : public TLKDataEngineDelegate {
 public:
  void onDataReceived(std::span<const uint8_t> data, const TLKDataFrameContext& context,
                      int64_t from) override {
    received.push_back({{data.begin(), data.end()}, context, from});
  }
  std::vector<Delivered> received;
};

// A serialised create command whose uid field can differ from the real sender, to show which of
// the two the engine believes.
std::vector<uint8_t> commandBytes(int32_t wbid, int64_t claimedUid, TLKLogger& logger) {
  TLKWhiteboardCommand c(1000);
  c.setCommand(TLKWhiteboardCommandTypeCreate);
  c.setWbid(wbid);
  c.setUid(claimedUid);
  return *c.toData(logger);
}

// A first context byte of 1 marks a whiteboard frame, the same form sendCommand produces in
// RegistrationFillsInTheBoard.
constexpr std::array<uint8_t, 3> kWhiteboardContext{1, 0, 0};

// One engine on a loopback session, in virtual time.
class DataEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logging in as account 77 gives the engine the uid it later writes into every registered
    // board.
    sdwan.loginManager().login(TLKAccount{77});
    engine->setDelegate(delegate);
  }

  // Runs `fn` as a task of the main queue, as boards do.
  template <typename Fn>
  void onMain(Fn fn) {
    rt.mainQueue().async(fn);
    rt.runUntilIdle();
  }
  std::shared_ptr<TestBoard> newBoard() { return std::make_shared<TestBoard>(rt, sdwan.logger()); }

  SimRuntime rt;
  std::shared_ptr<TLKLoopbackTransport> loopback = std::make_shared<TLKLoopbackTransport>();
  TLKSdwan sdwan{rt, loopback};
  LogCapture log{sdwan.logger()};
  std::shared_ptr<TLKLoopbackSession> session =
      std::make_shared<TLKLoopbackSession>(4242, 77, std::vector<std::string>{});
  std::shared_ptr<TLKDataEngine> engine = TLKDataEngine::create(sdwan, std::filesystem::path());
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(DataEngineTest, SendsCountBroadcastAndUnicastSeparately) {
  engine->setTransportSession(session);
  const TLKDataFrameContext ctx{TLKDataFrameTypeAppData, 0};
  engine->sendData({1}, ctx);  // stopped: nothing
  rt.runUntilIdle();
  // A send made while stopped is dropped, not held until Start; the three sends counted below are
  // the later ones.
  EXPECT_TRUE(session->sent().empty());

  engine->Start();
  engine->sendData({1, 2}, ctx);  // from outside the main queue: moved there
  engine->sendData({3}, ctx, 1002);
  engine->sendData({4}, ctx);
  // The session is still empty because each send only posts a task; the frames reach it during
  // runUntilIdle.
  EXPECT_TRUE(session->sent().empty());
  rt.runUntilIdle();
  const auto sent = session->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{1, 2}));
  // The context bytes are the frame type, 201 for app data, followed by two zero bytes.
  EXPECT_EQ(sent[0].context, (std::vector<uint8_t>{201, 0, 0}));
  EXPECT_EQ(sent[0].seqId, 1);
  EXPECT_FALSE(sent[0].to);
  // The unicast to 1002 starts its own counter at 1 and leaves the broadcast counter alone, so the
  // next broadcast is numbered 2.
  EXPECT_EQ(sent[1].seqId, 1);
  EXPECT_EQ(sent[1].to, 1002);
  EXPECT_EQ(sent[2].seqId, 2);
}

TEST_F(DataEngineTest, BroadcastCounterWrapsAfter65535) {
  engine->setTransportSession(session);
  engine->Start();
  onMain([&] {
    // Empty frames with a default context. The 65536 broadcasts are numbered 1 to 65535 and then
    // wrap to 0.
    for (int i = 0; i < 65536; ++i) engine->sendData({}, TLKDataFrameContext{});
  });
  const auto sent = session->sent();
  ASSERT_EQ(sent.size(), 65536u);
  // Read through uint16_t so that 65535 is compared as an unsigned 16-bit value.
  EXPECT_EQ(uint16_t(sent[65534].seqId), 65535);
  EXPECT_EQ(sent[65535].seqId, 0);
  EXPECT_EQ(engine->seqid(), 0);
  EXPECT_EQ(engine->unicastSeqid(), 0);
}

TEST_F(DataEngineTest, RegistrationFillsInTheBoard) {
  auto early = newBoard();
  engine->registerWhiteboard(early, 1);
  EXPECT_EQ(early->delegate.lock(), engine);
  // The board's uid comes from the logged-in account; its session stays 0 until a transport
  // session is set.
  EXPECT_EQ(early->uid, 77);
  EXPECT_EQ(early->session, 0);
  engine->setTransportSession(session);
  EXPECT_EQ(early->session, 4242);  // boards made before the session get its id now
  auto late = newBoard();
  engine->registerWhiteboard(late, 2);
  EXPECT_EQ(late->session, 4242);

  // A command sent by the board goes out as a whiteboard message.
  engine->Start();
  TLKWhiteboardCommand c(5);
  c.setWbid(2);
  // Both sends go through the engine acting as the board's delegate: one broadcast and one to
  // member 1003. onMain runs each on the main queue and drains it.
  onMain([&] { late->delegate.lock()->sendCommand(*late, c); });
  onMain([&] { late->delegate.lock()->sendCommand(*late, c, 1003); });
  const auto sent = session->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].context, (std::vector<uint8_t>{1, 0, 0}));
  EXPECT_EQ(sent[0].data, *c.toData(sdwan.logger()));
  EXPECT_EQ(sent[1].to, 1003);
}

TEST_F(DataEngineTest, CommandsReachTheirBoardAsTheSender) {
  auto board1 = newBoard();
  auto other = newBoard();
  engine->registerWhiteboard(board1, 1);
  engine->setTransportSession(session);
  engine->Start();

  session->deliverData(commandBytes(1, 42, sdwan.logger()), kWhiteboardContext, 1, 7);
  EXPECT_TRUE(board1->received.empty());  // handed over on the main queue
  rt.runUntilIdle();
  ASSERT_EQ(board1->received.size(), 1u);
  EXPECT_EQ(board1->received[0]->uid(), 7);  // the transport's sender, not the claimed 42

  log.clear();
  session->deliverData(commandBytes(3, 7, sdwan.logger()), kWhiteboardContext, 2, 7);  // no board 3
  engine->unRegisterWhiteboard(other, 1);  // not the registered board: no effect
  session->deliverData(commandBytes(1, 7, sdwan.logger()), kWhiteboardContext, 3, 7);
  rt.runUntilIdle();
  EXPECT_EQ(board1->received.size(), 2u);
  // Neither the frame for unregistered board 3 nor the unregister call with the wrong board leaves
  // a log line, and only the third frame reached board 1.
  EXPECT_TRUE(log.lines().empty());

  session->deliverData(std::vector<uint8_t>{0, 9, 1}, kWhiteboardContext, 4, 7);
  // Malformed whiteboard bytes are rejected as they arrive, before the main queue runs, and the
  // warning shows them in hex.
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "wb: incorrect command data:<000901>"));

  engine->unRegisterWhiteboard(board1, 1);
  session->deliverData(commandBytes(1, 7, sdwan.logger()), kWhiteboardContext, 5, 7);
  rt.runUntilIdle();
  // After a real unregister, frames for board 1 are dropped.
  EXPECT_EQ(board1->received.size(), 2u);
}

TEST_F(DataEngineTest, OtherTypesGoToTheDelegate) {
  engine->setTransportSession(session);
  engine->Start();
  for (uint8_t type : {2, 100, 200, 201}) {
    // The context is laid out as type, a zero byte, then the attribute; the check on type 200
    // shows the third byte coming back as the attribute.
    session->deliverData(std::vector<uint8_t>{type}, std::vector<uint8_t>{type, 0, 5}, 1, 9);
  }
  ASSERT_EQ(delegate->received.size(), 4u);  // on the arriving thread, at once
  EXPECT_EQ(delegate->received[2].data, std::vector<uint8_t>{200});
  EXPECT_EQ(delegate->received[2].context.type, 200);
  EXPECT_EQ(delegate->received[2].context.attribute, 5);
  EXPECT_EQ(delegate->received[2].from, 9);

  session->deliverData(std::vector<uint8_t>{1}, std::vector<uint8_t>{50, 0, 0}, 1, 9);
  session->deliverData(std::vector<uint8_t>{1}, std::vector<uint8_t>{200, 0}, 1, 9);
  session->deliverData(std::vector<uint8_t>{1}, std::vector<uint8_t>{200, 0, 0, 0}, 1, 9);
  // None of these three frames is passed on: type 50 is unknown, and the two- and four-byte
  // contexts are rejected for their size.
  EXPECT_EQ(delegate->received.size(), 4u);
  // Each of the three logs the unknown-type line, so the two wrong-sized contexts log that line as
  // well as a size warning.
  EXPECT_EQ(log.texts(TLKLogLevelInfo),
            std::vector<std::string>(3, "wb: receive data from:9 with unknown type"));
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "wb: data context data size 2 is not correct."));
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "wb: data context data size 4 is not correct."));
}

TEST_F(DataEngineTest, StopEndsTheCallForBoardsAndMessages) {
  auto board = newBoard();
  engine->registerWhiteboard(board, 1);
  engine->setTransportSession(session);
  engine->Stop();  // not running: nothing happens, not even the clean-up
  EXPECT_TRUE(log.lines().empty());

  engine->Start();
  engine->Stop();
  EXPECT_FALSE(engine->isRunning());
  session->deliverData(std::vector<uint8_t>{1}, std::vector<uint8_t>{200, 0, 0}, 1, 9);
  EXPECT_TRUE(delegate->received.empty());  // stopped: nothing accepted

  engine->Start();
  session->deliverData(commandBytes(1, 7, sdwan.logger()), kWhiteboardContext, 1, 7);
  rt.runUntilIdle();
  EXPECT_TRUE(board->received.empty());  // must register again
  // Registering again after the restart is what brings commands back to the board.
  engine->registerWhiteboard(board, 1);
  session->deliverData(commandBytes(1, 7, sdwan.logger()), kWhiteboardContext, 1, 7);
  rt.runUntilIdle();
  EXPECT_EQ(board->received.size(), 1u);
}

// Files made first; the virtual clock is then set relative to their creation time.
class TmpCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The base path carries the process id so parallel runs do not share files. `not_ours` sits
    // beside the directory being cleaned, and `sub/kept` sits in a subdirectory of it.
    base = std::filesystem::temp_directory_path() / ("tlk-cleanup-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    dir = base / "ours";
    std::filesystem::create_directories(dir / "sub");
    write(dir / "cache_image_1_1_1_1", 100);
    write(dir / "cache_1_1_0", 23);
    write(dir / "sub" / "kept", 5);
    write(base / "not_ours", 7);
    // All later times are taken relative to this file's creation time, so the tests do not depend
    // on the real clock.
    createdMs = *TLKFileCreationTimeMs(dir / "cache_image_1_1_1_1");
  }
  void TearDown() override { std::filesystem::remove_all(base); }
  static void write(const std::filesystem::path& p, size_t n) { std::ofstream(p) << std::string(n, 'x'); }

  std::filesystem::path base, dir;
  int64_t createdMs = 0;
  TLKLogger logger;
  LogCapture log{logger};
};

TEST_F(TmpCleanupTest, RemovesOnlyOldFilesOfOurDirectory) {
  constexpr int64_t kHour = 3600 * 1000;
  // Now is 23 hours after creation and the limit is 24 hours, so no file is old enough yet.
  auto result = TLKCleanTmpDirectory(dir, createdMs + 23 * kHour, 24 * kHour, logger);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->files, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "cache_1_1_0"));

  result = TLKCleanTmpDirectory(dir, createdMs + 25 * kHour, 24 * kHour, logger);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->files, 2);
  // At 25 hours both top-level files go, 100 + 23 = 123 bytes, while the file in `sub` and the
  // file outside `dir` stay.
  EXPECT_EQ(result->bytes, 123);
  EXPECT_FALSE(std::filesystem::exists(dir / "cache_image_1_1_1_1"));
  EXPECT_TRUE(std::filesystem::exists(dir / "sub" / "kept"));
  EXPECT_TRUE(std::filesystem::exists(base / "not_ours"));

  EXPECT_FALSE(TLKCleanTmpDirectory(base / "missing", 0, 0, logger));
  ASSERT_EQ(log.texts(TLKLogLevelWarning).size(), 1u);
  EXPECT_EQ(log.texts(TLKLogLevelWarning)[0].rfind("wb: tmpPath error:", 0), 0u);
}

TEST_F(TmpCleanupTest, CreationTimeWinsOverModificationTime) {
  const auto file = dir / "cache_1_1_0";
  const auto before = TLKFileCreationTimeMs(file);
  // Moves the modification time back 48 hours while leaving any birth time unchanged.
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(48));
  const auto after = TLKFileCreationTimeMs(file);
  ASSERT_TRUE(before && after);
  struct statx stx {};
  ASSERT_EQ(statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &stx), 0);
  // Whether the file system records a birth time decides which time TLKFileCreationTimeMs must
  // have returned.
  if (stx.stx_mask & STATX_BTIME) {
    EXPECT_EQ(*after, *before);  // the birth time, untouched by the change of modification time
  } else {
    EXPECT_NEAR(double(*before - *after), 48.0 * 3600 * 1000, 1000);  // no birth time: modification time
  }
}

TEST_F(TmpCleanupTest, EngineStopCleansItsDirectory) {
  // The virtual clock starts 23 hours after the files were made, so the first Stop finds nothing
  // old enough.
  SimRuntime rt(SimRuntime::Options{.epochMs = createdMs + 23 * 3600 * 1000});
  TLKSdwan sdwan(rt, std::make_shared<TLKLoopbackTransport>());
  LogCapture engineLog(sdwan.logger());
  auto engine = TLKDataEngine::create(sdwan, dir);
  engine->Start();
  engine->Stop();
  EXPECT_TRUE(engineLog.has(TLKLogLevelInfo, "wb: remove 0 files 0 bytes in tmpPath"));
  // Two more virtual hours make the files 25 hours old, and the second Stop then removes the same
  // two files that the direct call removed.
  rt.advance(2 * 3600 * 1000);
  engine->Start();
  engine->Stop();
  EXPECT_TRUE(engineLog.has(TLKLogLevelInfo, "wb: remove 2 files 123 bytes in tmpPath"));
  EXPECT_TRUE(std::filesystem::exists(dir / "sub" / "kept"));
}

TEST_F(TmpCleanupTest, DefaultDirectoryIsPrivate) {
  const char* old = std::getenv("TMPDIR");
  // TMPDIR is saved so it can be restored at the end, including the case where it was not set.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", base.c_str(), 1);
  const auto mine = TLKDefaultTmpPath();
  EXPECT_EQ(mine, base / ("tlkit-" + std::to_string(geteuid())));
  EXPECT_EQ(std::filesystem::status(mine).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // A name taken by a link elsewhere is not used.
  std::filesystem::remove_all(mine);
  std::filesystem::create_directory_symlink(dir, mine);
  const auto other = TLKDefaultTmpPath();
  EXPECT_NE(other, mine);
  EXPECT_EQ(other.parent_path(), base);
  // symlink_status looks at the path itself, so a link to a directory would fail this check; the
  // replacement must be a real directory.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(other)));
  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace tlk::test
