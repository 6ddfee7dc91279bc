#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CallMeasure.h"
#include "Support/ChildProcess.h"
#include "Transport/Net/NatsServer.h"
#include "Transport/Net/ServerPlace.h"
#include "Transport/Net/TurnServer.h"

namespace tlk {
class RealRuntime;
class TLKLogger;
}  // namespace tlk
namespace tlk::net {
class SignalService;
}

namespace tlk::test {

// An audio call between tlkit-call processes, the first (uid 1001) calling the others (1002, ...): one
// to one for two, multiparty for more. With it the servers it needs: nats-server, coturn when asked,
// and the signalling service (in this process on loopback, a tlkit-signal process elsewhere). The
// members take turns saying a sentence each, and record what they hear, so each can be measured
// against what the others said.
class ProcessCall {
 public:
  static constexpr int64_t kFirstUid = 1001;
  struct Party {
    int64_t uid;
    std::vector<int16_t> words;  // what it says, looped
    std::filesystem::path speak, heard, output;
    ChildProcess process;
    ServerPlace place;  // where the client runs; its address is not used
  };

  // `name` names the folder of the call's files; false from ready() when speech cannot be rendered.
  explicit ProcessCall(const std::string& name, int members = 2);
  ~ProcessCall();
  bool ready() const { return ready_; }

  // Starts the servers at `place`; a reason when they cannot run here.
  std::optional<std::string> startServers(bool withRelay, const ServerPlace& place = {});
  // Runs the call for `seconds`, doing `whileMediaFlows` once every member's links are up; the
  // members' exit statuses in order (none for one that did not end; empty when they could not be
  // started).
  std::vector<std::optional<int>> call(double seconds, const std::vector<std::string>& environment = {},
                                       const std::function<void()>& whileMediaFlows = {});
  // On loopback: the signalling service goes away, nats-server restarts on its port and store, and
  // another service instance starts — the calls live on in the bucket. False when a server fails.
  bool restartSignalling();
  // How well `listener` heard `speaker`, from the first sound on, in windows of a quarter second.
  lab::HeardSpeaker heardBy(const Party& listener, const Party& speaker) const;
  // What a client printed.
  static std::string output(const Party& p);
  std::vector<int64_t> uids() const;
  // Processor seconds a client used, as it printed at its end; none before.
  static std::optional<double> cpuSeconds(const Party& p);
  void stopServers();
  // Keeps the call's files (for a look at a failure).
  void keepFiles() { keep_ = true; }
  const std::filesystem::path& dir() const { return dir_; }

  std::vector<Party> members;  // the caller first

 private:
  bool start(Party& p, std::vector<std::string> role, const std::vector<std::string>& extraEnvironment);

  std::filesystem::path dir_;
  bool ready_ = false, keep_ = false;
  std::unique_ptr<RealRuntime> rt_;
  std::unique_ptr<TLKLogger> serviceLog_;
  std::unique_ptr<NatsServer> nats_;
  std::unique_ptr<TurnServer> turn_;
  std::unique_ptr<net::SignalService> service_;
  std::vector<net::TurnServerAddress> relays_;
  ChildProcess signal_;
};

}  // namespace tlk::test
