#include <cstdint>
#include <string_view>

#include "Runtime/Dict.h"
#include "Transport/Sim/SimScenario.h"

// A client sends whatever dictionary the input holds as a signal, during a live multiparty call;
// the server must log and drop what it cannot use.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto d = tlk::dict::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!d) return 0;
  tlk::sim::SimScenario world(1);
  for (int64_t uid : {1001, 1002}) world.addClient(uid);
  auto& a = *world.client(1001).sdwan;
  a.signalManager().sendSignal(tlk::TLKSignalPacket(tlk::Dict{{"c", 1}, {"g", 2}, {"t", -1}, {"s", 0}}));
  world.runFor(0.2);
  const int64_t sid = world.server().sessions().begin()->first;
  a.signalManager().sendSignal(tlk::TLKSignalPacket(
      tlk::Dict{{"c", 1}, {"g", 1}, {"t", -1}, {"s", sid}, {"i", {{"relays", {"r"}}, {"members", {1002}}}}}));
  world.runFor(0.2);
  // Fuzzed input may name the real session through "s": 0 stands for it.
  if (d->is_object() && d->contains("s") && (*d)["s"] == 0) (*d)["s"] = sid;
  a.signalManager().sendSignal(tlk::TLKSignalPacket(*d));
  world.runFor(1);
  return 0;
}
