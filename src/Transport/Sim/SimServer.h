#pragma once

#include <map>
#include <memory>

#include "Transport/Sim/SimDirectory.h"
#include "Transport/Sim/SimNetwork.h"
#include "Transport/Sim/SimRelay.h"
#include "Transport/Sim/SimSessionTable.h"
#include "Transport/Sim/SimSignalServer.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKQualityCollector.h"

namespace tlk::sim {

// The server host of a simulated network: signalling server and media relay over one session table.
class SimServer {
 public:
  explicit SimServer(SimNetwork& network);

  SimDirectory& directory() { return directory_; }
  SimSignalServer& signals() { return signals_; }
  SimRelay& relay() { return relay_; }
  TLKLogger& logger() { return logger_; }
  // Reference quality server: stores uploads and names the real-time report servers.
  TLKQualityCollector& qualityCollector() { return qualityCollector_; }
  const std::map<int64_t, SimCallSession>& sessions() const { return sessions_; }

 private:
  void onPacket(HostId from, const SimPacket& packet);

  SimNetwork& network_;
  TLKLogger logger_;
  SimDirectory directory_;
  std::map<int64_t, SimCallSession> sessions_;
  SimSignalServer signals_;
  SimRelay relay_;
  TLKQualityCollector qualityCollector_;
};

}  // namespace tlk::sim
