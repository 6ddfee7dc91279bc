// The real network on this machine: a two-process call on loopback with the real-time runtime
// (mouth-to-ear delay each way, how well each heard the other, processor time per client), and the
// signalling round trip through the service (a new session asked for and granted).
//
//   tlk_bench_net_call [call seconds] [round trips]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "Runtime/Dict.h"
#include "Runtime/RealRuntime.h"
#include "SignalService.h"
#include "Transport/Net/NatsServer.h"
#include "Transport/Net/NatsTransport.h"
#include "Transport/Net/ProcessCall.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"
#include "Transport/TLKSignalManager.h"

namespace {

using namespace tlk;
using Clock = std::chrono::steady_clock;

// Signals of one type a client received, waited for one by one.
class Granted : public TLKSignalHandlerProtocol {
 public:
  // Only signals whose "g" field is 3 are counted; any other signal returns before the lock is
  // taken, so it never wakes a waiter.
  void onReceivedSignalPacket(std::shared_ptr<TLKSignalPacket> packet) override {
    if (dict::getInt64(packet->signalDict, "g") != 3) return;  // session created
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // Waits until at least `count` matching signals have arrived in total, and returns false if that
  // takes more than 10 s. The count is cumulative, and the predicate is checked before sleeping,
  // so a signal that arrived before the wait began still counts.
  bool await(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Any failure in setup or in the call prints its reason and returns 1. The call counts as made
// only when both child processes exit with 0.
int twoProcessCall(double seconds) {
  test::ProcessCall call("bench");
  if (!call.ready()) return std::fprintf(stderr, "espeak-ng cannot render speech\n"), 1;
  if (auto missing = call.startServers(false)) return std::fprintf(stderr, "%s\n", missing->c_str()), 1;
  const auto exits = call.call(seconds);
  if (exits.size() != 2 || exits[0] != 0 || exits[1] != 0)
    return std::fprintf(stderr, "the call did not come about\n"), 1;
  std::printf("two-process call on loopback, %.0f s, real-time runtime:\n", seconds);
  for (size_t i = 0; i < 2; ++i) {
    const auto& p = call.members[i];
    const auto& other = call.members[1 - i];
    const auto heard = call.heardBy(p, other);
    // A client whose processor time cannot be read shows 0. For example, 2 s of processor over a
    // 20 s call prints 10.0% of a core. The format counts each spoken window as a quarter second.
    const double cpu = test::ProcessCall::cpuSeconds(p).value_or(0);
    std::printf(
        "  %lld: hears %lld %d ms after it was said (r = %.2f over %.1f s); %.2f s of processor, %.1f%% of a "
        "core\n",
        static_cast<long long>(p.uid), static_cast<long long>(other.uid), heard.delayMs, heard.correlation,
        heard.windowsSpoken / 4.0, cpu, 100.0 * cpu / seconds);
  }
  return 0;
}

int signallingRoundTrip(int trips) {
  constexpr int64_t kUid = 1001;
  test::NatsServer nats({kUid});
  if (!nats.running()) return std::fprintf(stderr, "nats-server is not installed\n"), 1;
  RealRuntime rt;
  TLKLogger log{&rt.clock()};
  auto service = net::SignalService::start(rt, log, {.endpoint = nats.service()});
  auto backend =
      std::make_shared<net::NatsTransport>(TLKAccount{kUid}, net::NatsTransport::Options{nats.client(kUid)});
  TLKSdwan client(rt, backend);
  // The handler is registered before the first request is sent, so no grant can arrive unseen.
  auto granted = std::make_shared<Granted>();
  client.signalManager().registerSignalHandler(granted, TLKSignalCategoryCall);
  if (!service || !backend->connect()) return std::fprintf(stderr, "the service did not start\n"), 1;
  std::vector<double> ms;
  // The loop counts from 1 because `await` expects the running total of grants, not one grant per
  // call.
  for (int i = 1; i <= trips; ++i) {
    const auto sent = Clock::now();
    client.signalManager().sendSignal(
        TLKSignalPacket(Dict{{"c", 1}, {"g", 2}, {"t", -1}, {"s", 0}, {"l", 40}}));
    if (!granted->await(i)) return std::fprintf(stderr, "no answer to request %d\n", i), 1;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
  }
  std::printf(
      "signalling round trip through tlkit-signal (new session, %d times): median %.2f ms, 95%% %.2f ms\n",
      trips, percentile(ms, 0.5), percentile(ms, 0.95));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The defaults are a 20 s call and 200 round trips. A non-numeric argument parses as 0 and is
  // rejected below with exit code 2.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
  const int trips = argc > 2 ? std::atoi(argv[2]) : 200;
  if (seconds <= 0 || trips <= 0)
    return std::fprintf(stderr, "usage: %s [call seconds] [round trips]\n", argv[0]), 2;
  const int call = twoProcessCall(seconds);
  // The signalling test runs only after a successful call. Otherwise the call's failure code is
  // returned.
  return call != 0 ? call : signallingRoundTrip(trips);
}
