#include <benchmark/benchmark.h>

#include "Runtime/SimRuntime.h"

namespace tlk {
namespace {

// Events per second of the simulated scheduler: self-rescheduling timers spread over queues, the
// shape of a simulated call (audio ticks, packet deliveries, per-second monitors).
void BM_SimSchedulerEvents(benchmark::State& state) {
  const int chains = static_cast<int>(state.range(0));
  uint64_t events = 0;
  for (auto _ : state) {
    SimRuntime rt;
    std::vector<std::shared_ptr<Queue>> queues;
    for (int i = 0; i < 8; ++i) queues.push_back(rt.makeSerialQueue("q"));
    std::vector<TimerHandle> timers;
    for (int i = 0; i < chains; ++i) {
      timers.push_back(queues[i % queues.size()]->every(0.01 + 0.001 * (i % 7), [] {}));
    }
    rt.advance(10'000);
    events += rt.tasksRun();
  }
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimSchedulerEvents)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

// One-shot posts from inside tasks: packet delivery through the simulated network.
void BM_SimSchedulerAsyncChain(benchmark::State& state) {
  SimRuntime rt;
  auto q = rt.makeSerialQueue("q");
  for (auto _ : state) {
    int left = 10'000;
    std::function<void()> hop = [&] {
      if (--left > 0) q->after(0.0005, hop);
    };
    q->async(hop);
    rt.runUntilIdle();
  }
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 10'000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimSchedulerAsyncChain)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tlk
