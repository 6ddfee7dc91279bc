#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Data/TLKDataEngineDelegate.h"
#include "Data/TLKDataFrameContext.h"
#include "Data/TLKWhiteboardDelegate.h"
#include "Transport/TLKTransportSession.h"

namespace tlk {

class TLKSdwan;
class TLKWhiteboardBoard;

// The call's data channel: registers boards, sends their commands and the application's data through
// the transport session, and routes what arrives by message type.
//
// Threads: boards register and send on the main queue; a send from any other thread is moved there,
// so the sequence counters change on one thread only. Messages arrive on the transport's thread;
// whiteboard commands are handed to their board on the main queue, other types go to the delegate
// on the arriving thread.
class TLKDataEngine : public TLKWhiteboardDelegate,
                      public TLKTransportSessionDataDelegate,
                      public std::enable_shared_from_this<TLKDataEngine> {
 public:
  // Files in `tmpPath` older than this are removed at Stop.
  static constexpr int64_t kTmpFileMaxAgeMs = 86400 * 1000;

  // Stopped, both counters at 0.
  static std::shared_ptr<TLKDataEngine> create(TLKSdwan& sdwan, std::filesystem::path tmpPath);
  // The engine of the process's default client (TLKit::sharedSDK, which defines this).
  static std::shared_ptr<TLKDataEngine> sharedInstance();

  void Start();
  // Stops sending and accepting, forgets every board, and clears old files from `tmpPath`.
  void Stop();
  bool isRunning() const { return isRunning_; }

  void setTransportSession(std::shared_ptr<TLKTransportSession> session);
  void setDelegate(std::weak_ptr<TLKDataEngineDelegate> delegate);

  void registerWhiteboard(const std::shared_ptr<TLKWhiteboardBoard>& board, int32_t wid);
  void unRegisterWhiteboard(const std::shared_ptr<TLKWhiteboardBoard>& board, int32_t wid);

  // Broadcast to every other member / to one member. Nothing is sent while stopped; a message larger
  // than the channel carries is refused at once (false).
  bool sendData(std::vector<uint8_t> data, const TLKDataFrameContext& context);
  bool sendData(std::vector<uint8_t> data, const TLKDataFrameContext& context, int64_t to);

  uint16_t seqid() const { return seqid_; }
  uint16_t unicastSeqid() const { return unicastSeqid_; }
  const std::filesystem::path& tmpPath() const { return tmpPath_; }

  // TLKWhiteboardDelegate
  void sendCommand(TLKWhiteboardBoard& board, const TLKWhiteboardCommand& command) override;
  void sendCommand(TLKWhiteboardBoard& board, const TLKWhiteboardCommand& command, int64_t to) override;

  // TLKTransportSessionDataDelegate
  void didReceiveData(TLKTransportSession& session, std::span<const uint8_t> data,
                      std::span<const uint8_t> context, int16_t seqId, int64_t from) override;

 private:
  TLKDataEngine(TLKSdwan& sdwan, std::filesystem::path tmpPath);

  // Runs `task` on the main queue: now when already there, else queued.
  void onMainQueue(std::function<void()> task);
  bool send(std::vector<uint8_t> data, const TLKDataFrameContext& context, std::optional<int64_t> to);
  void sendNow(const std::vector<uint8_t>& data, const TLKDataFrameContext& context,
               std::optional<int64_t> to);
  void receiveWhiteboardCommand(std::span<const uint8_t> data, int64_t from);

  TLKSdwan& sdwan_;
  const std::filesystem::path tmpPath_;
  std::atomic<bool> isRunning_{false};
  uint16_t seqid_ = 0;         // main queue only
  uint16_t unicastSeqid_ = 0;  // main queue only

  mutable std::mutex mutex_;  // guards what follows
  std::map<int32_t, std::weak_ptr<TLKWhiteboardBoard>> sharedWhiteboards_;
  std::shared_ptr<TLKTransportSession> transportSession_;
  std::weak_ptr<TLKDataEngineDelegate> delegate_;
};

}  // namespace tlk
