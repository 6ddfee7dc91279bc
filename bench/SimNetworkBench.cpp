/*
 * Times a four-member call through the relay of the simulated network, building a fresh world in
 * every iteration. Signalling runs in a fixed order: a first signal from 1001, then one carrying
 * the session id read from the server and the member list, then one from each other member, with
 * half a simulated second after each so the server has acted before the next step. Each client
 * then opens a transport session on that id, and main-queue timers send audio and video for 60
 * simulated seconds while the relay's counter is read.
 */
#include <benchmark/benchmark.h>

#include "Transport/Sim/SimScenario.h"
#include "Transport/TLKTransportSession.h"

namespace tlk::sim {
namespace {

// A four-member call for 60 simulated seconds: audio every 20 ms and 30 fps video from everyone,
// through the relay over jittery, lossy links. Reports relayed packets per second of real time and
// simulated seconds per real second.
void BM_SimRelayedCall(benchmark::State& state) {
  uint64_t packets = 0;
  double simulatedSeconds = 0;
  for (auto _ : state) {
    SimScenario world(5);
    const std::vector<int64_t> uids{1001, 1002, 1003, 1004};
    for (int64_t uid : uids) {
      world.addClient(uid);
      world.setLink(uid, LinkConditions{.delayMs = 30, .jitterMs = 8, .reorder = true, .lossRate = 0.02});
    }
    auto& server = world.server();
    Dict members = Dict::array();
    for (size_t i = 1; i < uids.size(); ++i) members.push_back(uids[i]);
    world.client(1001).sdwan->signalManager().sendSignal(
        TLKSignalPacket(Dict{{"c", 1}, {"g", 2}, {"t", -1}, {"s", 0}}));
    world.runFor(0.5);
    // Read after the first half second, which gives the server time to create the session from
    // 1001's signal.
    const int64_t sid = server.sessions().begin()->first;
    world.client(1001).sdwan->signalManager().sendSignal(TLKSignalPacket(
        Dict{{"c", 1}, {"g", 1}, {"t", -1}, {"s", sid}, {"i", {{"relays", {"r"}}, {"members", members}}}}));
    world.runFor(0.5);
    for (size_t i = 1; i < uids.size(); ++i)
      world.client(uids[i]).sdwan->signalManager().sendSignal(
          TLKSignalPacket(Dict{{"c", 1}, {"g", 6}, {"t", -1}, {"s", sid}}));
    world.runFor(0.5);

    std::vector<std::shared_ptr<TLKTransportSession>> sessions;
    std::vector<TimerHandle> timers;
    const std::vector<uint8_t> audio(60, 1), video(2500, 2), actx(3, 0), vctx(6, 0);
    for (int64_t uid : uids) {
      auto s = world.client(uid).sdwan->newTransportSessionWithId(sid, {"r"}, 0);
      sessions.push_back(s);
      // A member's audio and video timers share one counter; only audio increments it, so each
      // video frame carries the sequence of the latest audio packet.
      auto seq = std::make_shared<int16_t>(0);
      timers.push_back(world.runtime().mainQueue().every(
          0.02, [s, seq, &audio, &actx] { s->sendAudioData(audio, actx, (*seq)++); }));
      timers.push_back(world.runtime().mainQueue().every(
          1.0 / 30, [s, seq, &video, &vctx] { s->sendVideoData(video, vctx, *seq, false, false); }));
    }
    // Counting from here keeps packets relayed during signalling out of the total.
    const uint64_t before = server.relay().relayedPackets();
    world.runFor(60);
    packets += server.relay().relayedPackets() - before;
    simulatedSeconds += 60;
    // The lambdas hold the payload vectors by reference, so the timers are cancelled before this
    // iteration's locals go away.
    for (auto& t : timers) t.cancel();
  }
  state.counters["relayed_packets/s"] =
      benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
  // Sixty simulated seconds per iteration over the real time taken.
  state.counters["x_realtime"] = benchmark::Counter(simulatedSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimRelayedCall)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tlk::sim
