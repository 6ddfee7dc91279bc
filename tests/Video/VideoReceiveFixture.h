#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CallQualityReport/QualityFixture.h"
#include "Handlers/PXSystemErrorHandler.h"
#include "Platform/Camera/FrameStamp.h"
#include "Video/EncodedVideoStream.h"
#include "Video/TLKVideoAudioSync.h"
#include "Video/TLKVideoReceiver.h"
#include "Video/TLKVideoRender.h"
#include "Video/TLKVideoSessionIn.h"

namespace tlk::test {

// The audio engine's lip-sync side as a test sets it: what is playing, the frame duration, and the
// delay requests it got.
class FakeAudioSync final : public TLKVideoAudioSync {
 public:
  int16_t getCurrentPlayingSeqidOf(int64_t) const override { return playing; }
  int32_t getAudioFrameMsOf(int64_t) const override { return frameMs; }
  void setVideoDelayExtra(int32_t frames, int64_t uid) override { extras.emplace_back(frames, uid); }

  int16_t playing = 0;
  int32_t frameMs = 10;
  std::vector<std::pair<int32_t, int64_t>> extras;
};

// Every frame a scheduler released, with the virtual time of release.
class RecordingRenderDelegate final : public TLKVideoRenderDelegate {
 public:
  struct Released {
    std::shared_ptr<TLKRenderFrame> frame;
    int64_t atMs;
  };
  explicit RecordingRenderDelegate(const SimRuntime& runtime) : rt_(runtime) {}
  void readyToRenderVideoFrame(const std::shared_ptr<TLKRenderFrame>& frame) override {
    released.push_back({frame, rt_.nowMs()});
  }
  std::vector<int16_t> seqids() const {
    std::vector<int16_t> out;
    for (const auto& r : released) out.push_back(r.frame->seqid);
    return out;
  }
  std::vector<Released> released;

 private:
  const SimRuntime& rt_;
};

// A render scheduler of member 7 with a fake audio side, a recording delegate and a quality manager
// whose report records into a journal.
class VideoRenderFixture : public QualityFixture {
 protected:
  static constexpr int64_t kFrom = 7;

  VideoRenderFixture() { quality.createNewData(); }

  std::shared_ptr<TLKVideoRender> makeRender() {
    auto r =
        TLKVideoRender::create({.runtime = rt, .logger = sdwan.logger(), .quality = quality, .audio = audio});
    r->setFrom(kFrom);
    r->setDelegate(out);
    return r;
  }
  static std::shared_ptr<TLKRenderFrame> frame(int16_t seqid, int16_t timestamp, int16_t audioSeqId = 0,
                                               bool key = false) {
    auto context = std::make_shared<TLKVideoFrameContext>();
    context->setTimestamp(timestamp);
    context->setAudioSeqId(audioSeqId);
    if (key) context->setFlag(TLKVideoFrameIFrame);
    return std::make_shared<TLKRenderFrame>(std::vector<uint8_t>{0, 0, 0, 1, 0x40}, context, seqid);
  }
  // Journal lines of the quality report that start with `prefix` (e.g. "data.recordLostFrame").
  std::vector<std::string> journalLines(const std::string& prefix) {
    rt.advance(0);
    std::vector<std::string> out;
    for (const auto& line : *journal)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  std::shared_ptr<FakeAudioSync> audio = std::make_shared<FakeAudioSync>();
  std::shared_ptr<RecordingRenderDelegate> out = std::make_shared<RecordingRenderDelegate>(rt);
};

// Decoded pictures and key-frame requests a receive session (or the receiver) hands on.
class RecordingPictures final : public TLKVideoSessionInDelegate {
 public:
  struct Picture {
    std::optional<camera::FrameStamp> stamp;
    std::shared_ptr<TLKVideoFrameContext> context;
    int64_t from;
    int64_t atMs;
    int width, height;
  };
  explicit RecordingPictures(const SimRuntime& runtime) : rt_(runtime) {}
  void receiveVideoFrame(const std::shared_ptr<codec::PixelBuffer>& picture,
                         const std::shared_ptr<TLKVideoFrameContext>& context, int64_t from) override {
    std::lock_guard lock(mutex);
    pictures.push_back(
        {camera::readFrameStamp(*picture), context, from, rt_.nowMs(), picture->width(), picture->height()});
  }
  void requestIFrameFrom(int64_t from) override {
    std::lock_guard lock(mutex);
    requests.emplace_back(from, rt_.nowMs());
  }
  // Frame numbers read from the pictures (-1 for an unreadable stamp).
  std::vector<int64_t> frameNumbers() const {
    std::lock_guard lock(mutex);
    std::vector<int64_t> out;
    for (const auto& p : pictures) out.push_back(p.stamp ? int64_t(p.stamp->frameNumber) : -1);
    return out;
  }

  mutable std::mutex mutex;
  std::vector<Picture> pictures;
  std::vector<std::pair<int64_t, int64_t>> requests;  // from, at ms

 private:
  const SimRuntime& rt_;
};

// Receive sessions of member 9 on the fixture's runtime.
class VideoSessionInFixture : public VideoRenderFixture {
 protected:
  static constexpr int64_t kMember = 9;

  TLKVideoSessionInEnvironment environment() {
    return {.codec = {rt, sdwan.logger(), errorHandler, {}, nullptr}, .quality = quality, .audio = audio};
  }
  std::shared_ptr<TLKVideoSessionIn> makeSession(int64_t from = kMember) {
    auto s = TLKVideoSessionIn::initWithFrom(environment(), from);
    s->setDelegate(pictures);
    return s;
  }
  // Hands frame `index` of the stream to the session as the transport would.
  void deliver(TLKVideoSessionIn& session, const EncodedVideoFrame& f) {
    session.processReceiveVideoData(f.data, TLKVideoFrameContext::initWithData(f.context, sdwan.logger()),
                                    f.seqid, session.from());
  }
  // Frames [first, last) of the stream, one every 33 ms of virtual time.
  void deliverRange(TLKVideoSessionIn& session, const std::vector<EncodedVideoFrame>& stream, int first,
                    int last) {
    for (int i = first; i < last; ++i) {
      deliver(session, stream[size_t(i)]);
      rt.advance(33);
    }
  }

  PXSystemErrorHandler errorHandler;
  std::shared_ptr<RecordingPictures> pictures = std::make_shared<RecordingPictures>(rt);
};

}  // namespace tlk::test
