#include <benchmark/benchmark.h>

#include "Call/StateMachine/TLKStateMachine.h"

namespace tlk {
namespace {

// A machine of two states with every callback set, as the call manager builds it. Firings go by name,
// as the call flow fires them, and include the per-firing trace line of the machine's own log.
struct BenchMachine {
  TLKLogger logger{nullptr, 64};
  TLKStateMachine machine{logger};
  int64_t calls = 0;

  BenchMachine() {
    const auto a = TLKState::stateWithName("A", Dict(), logger);
    const auto b = TLKState::stateWithName("B", Dict(), logger);
    machine.addStates({a, b});
    machine.addEvents({TLKEvent::eventWithName("ab", TLKStateList{a}, b, logger),
                       TLKEvent::eventWithName("ba", TLKStateList{b}, a, logger),
                       TLKEvent::eventWithName("stay", std::nullopt, nullptr, logger)});
    auto count = [this](const auto&, const auto&) { ++calls; };
    for (const auto& state : machine.states()) {
      state->setWillEnterStateBlock(count);
      state->setDidEnterStateBlock(count);
      state->setWillExitStateBlock(count);
      state->setDidExitStateBlock(count);
      state->setInfoChangeBlock(count);
    }
    for (const auto& event : machine.events()) {
      event->setShouldFireEventBlock([this](const auto&, const auto&) { return ++calls > 0; });
      event->setWillFireEventBlock(count);
      event->setDidFireEventBlock(count);
    }
    machine.setStateChangeBlock([this](const auto&) { ++calls; });
    machine.activate();
  }
};

// A → B → A …: should-fire, will-fire, two exit, two enter, state-change and did-fire callbacks each.
void BM_StateMachineTransition(benchmark::State& state) {
  BenchMachine bench;
  bool toB = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench.machine.fireEvent(toB ? "ab" : "ba", Dict()));
    toB = !toB;
  }
  benchmark::DoNotOptimize(bench.calls);
  state.counters["firings/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StateMachineTransition);

// An event without destination: should-fire, will-fire, info-change and did-fire only.
void BM_StateMachineSameStateFiring(benchmark::State& state) {
  BenchMachine bench;
  for (auto _ : state) benchmark::DoNotOptimize(bench.machine.fireEvent("stay", Dict()));
  benchmark::DoNotOptimize(bench.calls);
  state.counters["firings/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StateMachineSameStateFiring);

}  // namespace
}  // namespace tlk
