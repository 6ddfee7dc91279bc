#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tlk::test {

// Where a test's server runs: on this machine's loopback, or at an address inside a network namespace
// the test made (a machine of its own, see NatLab).
struct ServerPlace {
  std::string netns;  // empty: this process's namespace
  std::string address = "127.0.0.1";

  // The command line that runs `argv` there.
  std::vector<std::string> launch(std::vector<std::string> argv) const {
    if (netns.empty()) return argv;
    argv.insert(argv.begin(), {"ip", "netns", "exec", netns});
    return argv;
  }
  // Runs `check` with the place's view of the network: on a thread that entered the namespace.
  bool inside(const std::function<bool()>& check) const {
    if (netns.empty()) return check();
    bool result = false;
    std::thread([&] {
      const int fd = open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0 && setns(fd, CLONE_NEWNET) == 0) result = check();
      if (fd >= 0) close(fd);
    }).join();
    return result;
  }
};

}  // namespace tlk::test
