/*
 * A fake board for the tests: it maps normalized coordinates to pixels by multiplying by `width`
 * at screen scale 1, and returns fonts, paths, ids and nicknames from public fields the tests set.
 * Sync requests, each with its monotonic time, and received commands are recorded instead of acted
 * on.
 */
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Data/TLKWhiteboardBoard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"

namespace tlk::test {

// A board of a given view width at scale 1 that records what is asked of it.
class TestBoard : public TLKWhiteboardBoard {
 public:
  TestBoard(Runtime& runtime, TLKLogger& logger, double width = 200)
      : runtime_(runtime), logger_(logger), width(width) {}

  // A point at 0.5 on a 200-wide board maps to 100.
  ui::Point unNormPoint(ui::Point p) const override { return p * width; }
  ui::Rect unNormRect(const ui::Rect& r) const override { return r.scaled(width); }
  // Line width is width times size over 1000, with a floor of 1: size 3 gives 0.6, raised to 1;
  // size 10 gives 2.
  double lineWidthOfSize(int32_t size) const override { return std::max(width * size / 1000, 1.0); }
  // Text size has no floor: size 20 on a 200-wide board is 4.
  double textSizeOfSize(int32_t size) const override { return width * size / 1000; }
  std::optional<std::string> currentTextFont() const override { return font; }
  double screenScale() const override { return 1; }
  std::filesystem::path tmpPath() const override { return tmp; }
  int64_t sessionId() const override { return session; }
  int32_t wbid() const override { return id; }
  // Each request keeps its monotonic time, so tests can check when and how often resyncs were
  // asked for.
  void syncDataOfEid(int32_t eid, int64_t uid, int32_t times) override {
    syncRequests.push_back({eid, uid, times, runtime_.clock().monotonicMs()});
  }
  int32_t userActivityTrackMode() const override { return trackMode; }
  std::string nickNameOfUid(int64_t uid) override {
    // Unknown uids fall back to the uid as decimal text.
    return nickNames.count(uid) ? nickNames[uid] : std::to_string(uid);
  }
  Runtime& runtime() override { return runtime_; }
  TLKLogger& logger() override { return logger_; }
  void setDelegate(std::weak_ptr<TLKWhiteboardDelegate> d) override { delegate = std::move(d); }
  void setUid(int64_t v) override { uid = v; }
  void setSessionId(int64_t v) override { session = v; }
  // Commands are only stored; nothing is drawn or applied.
  void receiveCommand(std::shared_ptr<TLKWhiteboardCommand> command) override { received.push_back(command); }

  struct SyncRequest {
    int32_t eid;
    int64_t uid;
    int32_t times;
    int64_t atMs;
  };

  Runtime& runtime_;
  TLKLogger& logger_;
  double width;
  std::optional<std::string> font;
  std::filesystem::path tmp;
  int64_t session = 0;
  int32_t id = 1;
  int32_t trackMode = 0;
  int64_t uid = 0;
  std::map<int64_t, std::string> nickNames;
  std::weak_ptr<TLKWhiteboardDelegate> delegate;
  std::vector<SyncRequest> syncRequests;
  std::vector<std::shared_ptr<TLKWhiteboardCommand>> received;
};

}  // namespace tlk::test
