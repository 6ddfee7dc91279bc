/*
 * Tests TLKFrameData, which holds a session id and uid, tracks objects registered per medium as
 * outstanding, takes their logs through addData and lists them under audio and video in
 * toDictionary. Only the audio and video types are tracked; type 2 is ignored throughout.
 */
#include "CallQualityReport/TLKFrameData.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tlk {
namespace {

TEST(TLKFrameDataTest, RegisteredObjectsAreOutstandingPerType) {
  TLKFrameData f(77, 11);
  f.registerObj(TLKFrameDataTypeAudio, "jb");
  f.registerObj(TLKFrameDataTypeVideo, "render");
  // Type 2 is neither audio nor video, so nothing is registered for it.
  f.registerObj(2, "other");

  EXPECT_TRUE(f.containObj("jb", TLKFrameDataTypeAudio));
  EXPECT_FALSE(f.containObj("jb", TLKFrameDataTypeVideo));
  EXPECT_TRUE(f.containObj("render", TLKFrameDataTypeVideo));
  EXPECT_FALSE(f.containObj("other", 2));
  EXPECT_EQ(f.audioCount(), 1u);
  EXPECT_EQ(f.videoCount(), 1u);
}

TEST(TLKFrameDataTest, DeliveredLogsAreKeptForPositiveUidsOnly) {
  const struct {
    const char* name;
    int64_t uid;
    std::optional<std::string> text;
    const char* audioLogs;
    size_t outstanding;
  } cases[] = {
      {"log of a member", 5, "log", R"([{"uid":"5","log":"log"}])", 0},
      {"log without a member", 0, "log", "[]", 0},
      {"negative uid", -1, "log", "[]", 0},
      {"no text", 5, std::nullopt, "[]", 1},
      {"empty text", 5, "", R"([{"uid":"5","log":""}])", 0},
  };
  for (const auto& c : cases) {
    TLKFrameData f(77, 11);
    f.registerObj(TLKFrameDataTypeAudio, "jb");
    // A positive uid keeps its log, even an empty one; uid 0 or negative drops the log but still
    // clears the object, while a missing text leaves it outstanding.
    f.addData(TLKFrameDataTypeAudio, c.uid, c.text, "jb");
    EXPECT_EQ(f.toDictionary()["audio"].dump(), c.audioLogs) << c.name;
    EXPECT_EQ(f.audioCount(), c.outstanding) << c.name;
  }
}

TEST(TLKFrameDataTest, DictionaryHoldsTheCallAndBothLogLists) {
  TLKFrameData f(77, 11);
  f.registerObj(TLKFrameDataTypeVideo, "render");
  f.addData(TLKFrameDataTypeVideo, 22, "VideoLog of 22", "render");
  // The type 2 log is dropped; the dump fixes the key order and writes uids as strings.
  f.addData(2, 22, "ignored", "render");
  f.setReport_time(1767225600000);
  EXPECT_EQ(
      f.toDictionary().dump(),
      R"({"session_id":77,"uid":11,"report_time":1767225600000,"audio":[],"video":[{"uid":"22","log":"VideoLog of 22"}]})");
}

}  // namespace
}  // namespace tlk
