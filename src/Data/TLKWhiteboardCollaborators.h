#pragma once

#include <cstdint>
#include <memory>

namespace tlk {

class TLKWhiteboardCommand;

// Counts the board's operations; the action report fills it.
class TLKWhiteboardActionReport {
 public:
  virtual ~TLKWhiteboardActionReport() = default;
  // Every command sent or received; `to` is the target of a unicast, else 0.
  virtual void handleCommnd(const TLKWhiteboardCommand& /*command*/, int64_t /*to*/) {}
};

// Board synchronisation: late joiners and whole-board transfers. Its layer fills it.
class TLKWhiteboardSyncHandler {
 public:
  virtual ~TLKWhiteboardSyncHandler() = default;
  virtual void processGroupElements(const std::shared_ptr<TLKWhiteboardCommand>& /*command*/) {}
  virtual void processSyncRequest(const std::shared_ptr<TLKWhiteboardCommand>& /*command*/) {}
  virtual void processSyncReply(const std::shared_ptr<TLKWhiteboardCommand>& /*command*/) {}
  // Asks another member for a picture's bytes.
  virtual void syncDataOfEid(int32_t /*eid*/, int64_t /*uid*/, int32_t /*times*/) {}
};

}  // namespace tlk
