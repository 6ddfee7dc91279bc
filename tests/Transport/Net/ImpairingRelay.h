#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tlk::test {

// A UDP relay a test puts in front of a server on 127.0.0.1: each client gets a socket of its own
// towards the server, and what passes either way is delayed, jittered and lost as asked — in user
// space, since this kernel has no netem. Reproducible from its seed.
class ImpairingRelay {
 public:
  struct Impairment {
    int32_t delayMs = 0;   // each way
    int32_t jitterMs = 0;  // uniform in [0, jitterMs] on top
    double loss = 0;       // each way
  };

  ImpairingRelay(uint16_t serverPort, Impairment impairment, uint32_t seed = 1);
  ~ImpairingRelay();
  ImpairingRelay(const ImpairingRelay&) = delete;
  ImpairingRelay& operator=(const ImpairingRelay&) = delete;

  // The port clients use instead of the server's; 0 when the relay could not start.
  uint16_t port() const;
  // Datagrams dropped so far, either way.
  uint64_t dropped() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tlk::test
