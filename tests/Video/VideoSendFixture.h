/*
 * Sets up a video sender of member 1 on a loopback session shared with member 2. Tests fix the
 * transport's rate figures through setRates and feed synthetic camera pictures at 30 per second of
 * virtual time. sentVideo then splits what the session sent into main and thumbnail streams.
 */
#pragma once

#include <memory>
#include <vector>

#include "CallQualityReport/TLKCallQualityMgr.h"
#include "CallQualityReport/TempDir.h"
#include "Handlers/PXSystemErrorHandler.h"
#include "Platform/Camera/FrameSource.h"
#include "Transport/Loopback/TLKLoopbackSession.h"
#include "Transport/TransportFixture.h"
#include "Video/TLKVideoSender.h"

namespace tlk::test {

// A video sender on a loopback session of member 1 whose rate figures the test sets.
class VideoSendFixture : public TransportFixture {
 protected:
  VideoSendFixture() {
    session->setActiveParticipants({1, 2});
    sender->setTransportSession(session);
  }

  TLKVideoSessionOutEnvironment environment() {
    return {.codec = {rt, sdwan.logger(), errorHandler, {}, nullptr},
            .quality = quality,
            .currentRecordingSeqid = [this] { return recordingSeqid; }};
  }
  // Replaces all the statistics at once, so any figure not passed returns to its default.
  void setRates(int32_t suggested, int32_t thumb = 100, double ratio = 1.0, double exceeded = 0,
                int32_t repairRateJump = 0) {
    TLKTransportStatistics s;
    s.suggestedBitrate = suggested;
    s.suggestedThumbBitrate = thumb;
    s.uiMaxViewScreenRatio = ratio;
    s.maxPermitBitrateExceeded = exceeded;
    s.repairRateJump = repairRateJump;
    session->setStatistics(s);
  }
  // Sends `count` camera pictures of the moving source, one every 1/30 s.
  void sendPictures(int count, int width = 320, int height = 240) {
    for (int i = 0; i < count; ++i, ++frame_) {
      auto context = std::make_shared<TLKVideoFrameContext>();
      // The wall-clock milliseconds are cut to 16 bits and wrap every 65536 ms.
      context->setTimestamp(int16_t(rt.clock().wallMs()));
      sender->send(source.frame(frame_, {width, height}, rt.clock().wallMs()), context);
      // Advancing 33 333 µs per picture gives 30 pictures per virtual second.
      rt.advanceUs(33'333);
    }
  }
  std::vector<TLKLoopbackSession::Sent> sentVideo(bool thumb) const {
    std::vector<TLKLoopbackSession::Sent> out;
    for (auto& s : session->sent()) {
      if (s.kind == TLKLoopbackSession::Kind::Video && s.isThumb == thumb) out.push_back(s);
    }
    return out;
  }

  TempDir documents;
  TLKCallQualityMgr quality{sdwan, {}, documents.path()};
  PXSystemErrorHandler errorHandler;
  // Read through the environment lambda on each call, so a test can change it after the sender
  // exists.
  int16_t recordingSeqid = 0;
  camera::SyntheticFrameSource source;
  std::shared_ptr<TLKLoopbackSession> session =
      std::make_shared<TLKLoopbackSession>(900, 1, std::vector<std::string>{"r1"});
  // Declared after every member environment() reads, so all of them are initialized before the
  // sender is created.
  std::shared_ptr<TLKVideoSender> sender = TLKVideoSender::create(environment(), 4, true);

 private:
  // Keeps counting across sendPictures calls, so the synthetic source keeps moving.
  int64_t frame_ = 0;
};

}  // namespace tlk::test
