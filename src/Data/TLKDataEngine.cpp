/*
 * Routes app, whiteboard and other data messages between the transport session and their users. A
 * send is size-checked on the caller's thread, then runs on the main queue, which stamps a
 * broadcast or unicast sequence number and hands it to the current session. Received messages are
 * sorted by their frame context type: whiteboard commands to the board registered under their id,
 * the other known types to the delegate. A mutex guards the session, delegate and board map; Start
 * and Stop gate both directions, and Stop also empties the board map and cleans the temporary
 * directory.
 */
#include "Data/TLKDataEngine.h"

#include "Data/TLKBytesDescription.h"
#include "Data/TLKTmpDirectory.h"
#include "Data/TLKWhiteboardBoard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

namespace {
// Generic data: nothing in this system sends it, but it goes to the delegate like the others.
constexpr uint8_t kDataFrameTypeGeneric = 100;
}  // namespace

std::shared_ptr<TLKDataEngine> TLKDataEngine::create(TLKSdwan& sdwan, std::filesystem::path tmpPath) {
  // Always owned by a shared_ptr, since send and setTransportSession rely on shared_from_this and
  // weak_from_this.
  return std::shared_ptr<TLKDataEngine>(new TLKDataEngine(sdwan, std::move(tmpPath)));
}

TLKDataEngine::TLKDataEngine(TLKSdwan& sdwan, std::filesystem::path tmpPath)
    : sdwan_(sdwan), tmpPath_(std::move(tmpPath)) {}

void TLKDataEngine::Start() {
  isRunning_ = true;
}

void TLKDataEngine::Stop() {
  // The exchange lets only the first Stop after a Start do the cleanup; repeated calls return at
  // once.
  if (!isRunning_.exchange(false)) return;
  {
    // Taking the lock waits for a message being routed right now; boards register again next call.
    std::lock_guard lock(mutex_);
    sharedWhiteboards_.clear();
  }
  // Files older than kTmpFileMaxAgeMs by wall clock are removed; an absent result logs nothing.
  auto cleaned =
      TLKCleanTmpDirectory(tmpPath_, sdwan_.runtime().clock().wallMs(), kTmpFileMaxAgeMs, sdwan_.logger());
  if (cleaned) {
    TLK_LOG(sdwan_.logger(), TLKLogLevelInfo, "wb: remove %d files %lld bytes in tmpPath", cleaned->files,
            cleaned->bytes);
  }
}

void TLKDataEngine::setTransportSession(std::shared_ptr<TLKTransportSession> session) {
  // Boards are collected under the lock and given the new session id after it, so no board call
  // runs while the mutex is held.
  std::vector<std::shared_ptr<TLKWhiteboardBoard>> boards;
  {
    std::lock_guard lock(mutex_);
    transportSession_ = session;
    for (auto& [id, weak] : sharedWhiteboards_) {
      if (auto b = weak.lock()) boards.push_back(std::move(b));
    }
  }
  // A null session is still stored, so later sends only advance the sequence number, and boards
  // keep their old session id.
  if (!session) return;
  session->setDataDelegate(weak_from_this());
  for (auto& b : boards) b->setSessionId(session->sessionID());
}

void TLKDataEngine::setDelegate(std::weak_ptr<TLKDataEngineDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void TLKDataEngine::registerWhiteboard(const std::shared_ptr<TLKWhiteboardBoard>& board, int32_t wid) {
  if (!board) return;
  std::shared_ptr<TLKTransportSession> session;
  {
    std::lock_guard lock(mutex_);
    sharedWhiteboards_[wid] = board;
    session = transportSession_;
  }
  board->setDelegate(weak_from_this());
  // Without an active account the board keeps whatever uid it had.
  if (auto account = sdwan_.loginManager().activeAccount()) board->setUid(account->vuid);
  if (session) board->setSessionId(session->sessionID());
}

void TLKDataEngine::unRegisterWhiteboard(const std::shared_ptr<TLKWhiteboardBoard>& board, int32_t wid) {
  std::lock_guard lock(mutex_);
  auto it = sharedWhiteboards_.find(wid);
  // Removes only when the id still maps to this board, so unregistering an old board does not drop
  // a newer one under the same wid.
  if (it != sharedWhiteboards_.end() && it->second.lock() == board) sharedWhiteboards_.erase(it);
}

void TLKDataEngine::onMainQueue(std::function<void()> task) {
  Queue& main = sdwan_.runtime().mainQueue();
  // Inline when already on the main queue, so a send made there completes before sendData returns.
  if (main.isCurrent()) {
    task();
  } else {
    main.async(std::move(task));
  }
}

bool TLKDataEngine::sendData(std::vector<uint8_t> data, const TLKDataFrameContext& context) {
  return send(std::move(data), context, std::nullopt);
}

bool TLKDataEngine::sendData(std::vector<uint8_t> data, const TLKDataFrameContext& context, int64_t to) {
  return send(std::move(data), context, to);
}

bool TLKDataEngine::send(std::vector<uint8_t> data, const TLKDataFrameContext& context,
                         std::optional<int64_t> to) {
  // Checked on the caller's thread: false is the only report of an oversized message, while true
  // only means the send was queued.
  if (data.size() > TLKTransportSession::kMaxDataMessageBytes) {
    TLK_LOG(sdwan_.logger(), TLKLogLevelWarning, "data of %ld bytes exceeds the data channel's %ld, not sent",
            int64_t(data.size()), int64_t(TLKTransportSession::kMaxDataMessageBytes));
    return false;
  }
  onMainQueue(
      [self = shared_from_this(), data = std::move(data), context, to] { self->sendNow(data, context, to); });
  return true;
}

void TLKDataEngine::sendNow(const std::vector<uint8_t>& data, const TLKDataFrameContext& context,
                            std::optional<int64_t> to) {
  // Checked again when the send runs: a message queued before Stop is dropped.
  if (!isRunning_) return;
  std::shared_ptr<TLKTransportSession> session;
  {
    std::lock_guard lock(mutex_);
    session = transportSession_;
  }
  const auto contextBytes = context.toData();
  if (to) {
    // Broadcast and unicast keep separate counters, each cut to 16 bits, so 32768 goes out as
    // -32768; the counter advances even without a session.
    ++unicastSeqid_;
    if (session) session->sendData(data, contextBytes, static_cast<int16_t>(unicastSeqid_), *to);
  } else {
    ++seqid_;
    if (session) session->sendData(data, contextBytes, static_cast<int16_t>(seqid_));
  }
}

void TLKDataEngine::sendCommand(TLKWhiteboardBoard& /*board*/, const TLKWhiteboardCommand& command) {
  if (auto bytes = command.toData(sdwan_.logger())) {
    sendData(std::move(*bytes), TLKDataFrameContext{TLKDataFrameTypeWhiteboardCommand, 0});
  }
}

void TLKDataEngine::sendCommand(TLKWhiteboardBoard& /*board*/, const TLKWhiteboardCommand& command,
                                int64_t to) {
  if (auto bytes = command.toData(sdwan_.logger())) {
    sendData(std::move(*bytes), TLKDataFrameContext{TLKDataFrameTypeWhiteboardCommand, 0}, to);
  }
}

void TLKDataEngine::didReceiveData(TLKTransportSession& /*session*/, std::span<const uint8_t> data,
                                   std::span<const uint8_t> context, int16_t /*seqId*/, int64_t from) {
  if (!isRunning_) return;
  // An unreadable context falls back to a default context, whose type then picks the route like
  // any other.
  const TLKDataFrameContext ctx =
      TLKDataFrameContext::initWithData(context, sdwan_.logger()).value_or(TLKDataFrameContext{});
  switch (ctx.type) {
    case TLKDataFrameTypeWhiteboardCommand:
      receiveWhiteboardCommand(data, from);
      return;
    case TLKDataFrameTypeVideoTransformCommand:
    case kDataFrameTypeGeneric:
    case TLKDataFrameTypeAppCommand:
    case TLKDataFrameTypeAppData: {
      std::shared_ptr<TLKDataEngineDelegate> delegate;
      {
        std::lock_guard lock(mutex_);
        delegate = delegate_.lock();
      }
      if (delegate) delegate->onDataReceived(data, ctx, from);
      return;
    }
    default:
      // Any other type is only logged and the message dropped.
      TLK_LOG(sdwan_.logger(), TLKLogLevelInfo, "wb: receive data from:%lld with unknown type", from);
  }
}

void TLKDataEngine::receiveWhiteboardCommand(std::span<const uint8_t> data, int64_t from) {
  auto command = TLKWhiteboardCommand::initWithData(data, sdwan_.logger());
  if (!command) {
    TLK_LOG(sdwan_.logger(), TLKLogLevelWarning, "wb: incorrect command data:%@", TLKBytesDescription{data});
    return;
  }
  // The transport knows the sender; whatever the sender wrote is not trusted.
  command->setUid(from);
  std::weak_ptr<TLKWhiteboardBoard> board;
  {
    std::lock_guard lock(mutex_);
    auto it = sharedWhiteboards_.find(command->wbid());
    // A command for an unregistered board id is dropped without a log.
    if (it == sharedWhiteboards_.end()) return;
    board = it->second;
  }
  // The board gets the command on the main queue, and only if it still exists then.
  sdwan_.runtime().mainQueue().async([board, command] {
    if (auto b = board.lock()) b->receiveCommand(command);
  });
}

}  // namespace tlk
