/*
 * Tests TLKCallQualityMgr handing finished call reports and frame data to the loopback quality
 * collector, with its cache file in a temporary documents directory. The fixture logs in uid 42;
 * call() makes, starts and finishes one report, uploadedUuids gathers the uuids of the end reports
 * the collector received, and pendingFinished counts the reports the manager still holds. The
 * cases cover success with the cache removed, failure keeping the report for the next call,
 * running with no cache file, reports added during an upload, an unreadable cache, a restart of
 * the process, and frame data waiting for a jitter buffer log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CallQualityReport/TLKCallDataCache.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "CallQualityReport/TempDir.h"
#include "Runtime/Dict.h"
#include "Transport/TransportFixture.h"

namespace tlk {
namespace {

class TLKCallQualityUploadTest : public test::TransportFixture {
 protected:
  TLKCallQualityUploadTest() { sdwan.loginManager().login(TLKAccount{42, "86", false}); }

  // Records every upload and, once setUploadsFail(true) is called, fails them.
  TLKQualityCollector& collector() { return *loopback->qualityCollector(); }

  // A whole call: report made, started, finished.
  void call(TLKCallQualityMgr& quality) {
    quality.createNewData();
    quality.reportQualityStart(rt.clock().wallMs());
    quality.reportQualityDataIfNeeded(rt.clock().wallMs() + 1000);
  }

  std::vector<std::string> uploadedUuids() {
    std::vector<std::string> uuids;
    for (const Dict& upload : collector().callQualityUploads()) {
      for (const Dict& report : upload) {
        if (report["report_position"] == "end") uuids.push_back(report["condition"]["uuid"]);
      }
    }
    return uuids;
  }

  size_t pendingFinished(TLKCallQualityMgr& quality) {
    size_t count = 0;
    // The count arrives in a callback, so the runtime is advanced 1 ms before the value is read.
    quality.pendingReports([&](const auto&, const auto& finished) { count = finished.size(); });
    rt.advance(1);
    return count;
  }

  test::TempDir documents;
};

TEST_F(TLKCallQualityUploadTest, StartAndEndReportsAreUploadedAndTheCacheRemoved) {
  // A successful call sends two uploads, a start report without core and an end report with
  // important, and then deletes the cache file.
  TLKCallQualityMgr quality(sdwan, {}, documents.path());
  call(quality);
  rt.advance(1000);
  const auto uploads = collector().callQualityUploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0][0]["report_position"], "start");
  EXPECT_FALSE(uploads[0][0].contains("core"));
  EXPECT_EQ(uploads[1][0]["report_position"], "end");
  EXPECT_TRUE(uploads[1][0].contains("important"));
  EXPECT_FALSE(std::filesystem::exists(quality.calldataCacheFile()));
  EXPECT_EQ(pendingFinished(quality), 0u);
}

TEST_F(TLKCallQualityUploadTest, FailedUploadKeepsTheReportForTheNextCall) {
  TLKCallQualityMgr quality(sdwan, {}, documents.path());
  // With the upload failing, the end report stays both in the cache file and in memory as one
  // pending report.
  collector().setUploadsFail(true);
  call(quality);
  rt.advance(1000);
  EXPECT_TRUE(std::filesystem::exists(quality.calldataCacheFile()));
  EXPECT_EQ(pendingFinished(quality), 1u);

  collector().setUploadsFail(false);
  // The next successful call sends the kept report along with its own, two distinct uuids in one
  // upload.
  call(quality);
  rt.advance(1000);
  const auto uploads = collector().callQualityUploads();
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads.back().size(), 2u);  // both calls' reports together
  EXPECT_EQ(uploadedUuids().size(), 2u);
  EXPECT_NE(uploadedUuids()[0], uploadedUuids()[1]);
  EXPECT_FALSE(std::filesystem::exists(quality.calldataCacheFile()));
}

TEST_F(TLKCallQualityUploadTest, WithoutACacheFileUnacceptedReportsWaitInMemory) {
  // Nothing may land in the default place either.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // HOME points into the temporary directory, so anything written to a default location would show
  // up in the emptiness check below.
  setenv("HOME", documents.path().c_str(), 1);
  TLKCallQualityMgr quality(sdwan, {}, std::filesystem::path());
  EXPECT_TRUE(quality.calldataCacheFile().empty());
  collector().setUploadsFail(true);
  call(quality);
  rt.advance(1000);
  EXPECT_EQ(pendingFinished(quality), 1u);

  collector().setUploadsFail(false);
  call(quality);
  rt.advance(1000);
  EXPECT_EQ(uploadedUuids().size(), 2u);
  EXPECT_EQ(pendingFinished(quality), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(documents.path()));
  // Puts HOME back for the tests that follow.
  setenv("HOME", home.c_str(), 1);
}

TEST_F(TLKCallQualityUploadTest, ReportsAddedDuringAnUploadAreKeptAndSentOnce) {
  TLKCallQualityMgr quality(sdwan, {}, documents.path());
  call(quality);
  rt.advance(10);  // the first end report is in flight (answers take 50 ms)
  // A second finished report arrives while the first is in flight; each uuid must be uploaded
  // exactly once.
  call(quality);
  rt.advance(1000);
  const auto uuids = uploadedUuids();
  ASSERT_EQ(uuids.size(), 2u);
  EXPECT_NE(uuids[0], uuids[1]);
  EXPECT_EQ(pendingFinished(quality), 0u);
  EXPECT_FALSE(std::filesystem::exists(quality.calldataCacheFile()));
}

TEST_F(TLKCallQualityUploadTest, UnreadableCacheStartsEmpty) {
  // A well-formed report padded past the size limit is not read either.
  const std::string oversized =
      R"([{"sessionid":"1","pad":")" + std::string(TLKCallDataCache::kMaxFileBytes, 'x') + R"("}])";
  // Neither text can be read, so the manager starts with no pending reports and uploads nothing.
  for (const std::string& content : {std::string("{not json"), oversized}) {
    std::filesystem::create_directories(documents.path());
    // pxCallData in the documents directory is the cache the manager reads on construction.
    std::ofstream(documents.path() / "pxCallData") << content;
    TLKCallQualityMgr quality(sdwan, {}, documents.path());
    EXPECT_EQ(pendingFinished(quality), 0u) << content.size();
    rt.advance(1000);
    EXPECT_TRUE(collector().callQualityUploads().empty()) << content.size();
  }
}

TEST_F(TLKCallQualityUploadTest, ReportSurvivesARestartAndIsUploadedOnce) {
  auto run = [&](const char* mode) {
    const auto out = documents.path() / (std::string(mode) + ".txt");
    // The helper runs the manager in its own process against the same directory and prints its
    // counts; the path is single-quoted for the shell.
    const std::string command = std::string(TLK_QUALITY_RESTART_HELPER) + " '" + documents.path().string() +
                                "' " + mode + " > '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // A failed run leaves the cache, the next run uploads it once and removes it, and a third run
  // finds nothing to send.
  EXPECT_EQ(run("fail"), "uploads=0 reports=0 cache=1\n");
  EXPECT_EQ(run("succeed"), "uploads=1 reports=1 cache=0\n");
  EXPECT_EQ(run("succeed"), "uploads=0 reports=0 cache=0\n");
}

// Frame data of a call whose jitter buffer has not yet delivered its log.
class TLKFrameDataUploadTest : public TLKCallQualityUploadTest {
 protected:
  // Frame data for session 77 with audio object jb-1 registered but its log not yet delivered,
  // then the report is requested.
  void endCallWithOutstandingLog() {
    quality.createNewFrameData(77, 42);
    quality.registerObj(TLKFrameDataTypeAudio, "jb-1");
    quality.reportQualityDataIfNeeded(rt.clock().wallMs());
    rt.advance(1);
  }
  TLKCallQualityMgr quality{sdwan, {}, documents.path()};
};

TEST_F(TLKFrameDataUploadTest, UploadWaitsForTheOutstandingLog) {
  endCallWithOutstandingLog();
  // Three seconds on, the log is still missing and nothing has been sent.
  rt.advance(3000);
  EXPECT_TRUE(collector().frameDataUploads().empty());
  quality.addData(TLKFrameDataTypeAudio, 5, "log text", "jb-1");
  rt.advance(1200);  // the retry at 4 s finds the log delivered
  const auto uploads = collector().frameDataUploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0][0]["session_id"], 77);
  EXPECT_EQ(uploads[0][0]["audio"][0]["log"], "log text");
  EXPECT_GT(uploads[0][0]["report_time"].get<int64_t>(), 0);
}

TEST_F(TLKFrameDataUploadTest, WaitingStopsAfterThreeRetriesAndTheItemStays) {
  endCallWithOutstandingLog();
  // After 20 s and three retries the upload is given up, yet session 77 is still held as the last
  // frame data.
  rt.advance(20'000);
  EXPECT_TRUE(collector().frameDataUploads().empty());
  bool kept = false;
  quality.lastFrameData([&](const auto& frameData) { kept = frameData && frameData->sessionId() == 77; });
  rt.advance(1);
  EXPECT_TRUE(kept);
}

TEST_F(TLKFrameDataUploadTest, FailedUploadPutsTheItemsBack) {
  collector().setUploadsFail(true);
  quality.createNewFrameData(78, 42);
  // The failed upload puts session 78 back, so the next request sends it exactly once.
  quality.reportFrameDataIfNeeded(rt.clock().wallMs());
  rt.advance(1000);
  collector().setUploadsFail(false);
  quality.reportFrameDataIfNeeded(rt.clock().wallMs());
  rt.advance(1000);
  const auto uploads = collector().frameDataUploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0][0]["session_id"], 78);
}

}  // namespace
}  // namespace tlk
