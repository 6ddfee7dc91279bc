#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tlk::test {

// Waits until `done` holds, asking every few milliseconds; false when `within` passes first. For what
// happens outside this process's runtimes — other processes, real sockets, servers — which no
// simulated clock can drive.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds within = std::chrono::seconds(20)) {
  for (const auto end = std::chrono::steady_clock::now() + within; !done();
       std::this_thread::sleep_for(std::chrono::milliseconds(10)))
    if (std::chrono::steady_clock::now() > end) return false;
  return true;
}

}  // namespace tlk::test
