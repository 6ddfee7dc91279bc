#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Support/Eventually.h"

extern char** environ;

namespace tlk::test {

// A program a test runs beside itself (a server, a client), found on PATH, no shell involved, its
// console output discarded or kept in a file; stopped with `stop` or when the object goes.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when the program cannot be started. Its standard output and error go to `output`;
  // `environment` ("NAME=value") is added to this process's.
  bool start(std::vector<std::string> argv, const std::string& output = "/dev/null",
             const std::vector<std::string>& environment = {}) {
    stop();
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> added = environment;
    std::vector<char*> env;
    for (auto& e : added) env.push_back(e.data());
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(nullptr);
    // Servers keep their own logs; their console chatter stays out of the test's output.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawnp(&pid_, args[0], &files, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid_ > 0;
  }
  // The exit status once the program has ended by itself, waiting up to `timeout`; none when it
  // did not (it is then stopped) or was ended by a signal.
  std::optional<int> awaitExit(std::chrono::milliseconds timeout) {
    int status = 0;
    if (pid_ > 0 && eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout)) {
      pid_ = -1;
      return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    }
    stop(SIGKILL);
    return std::nullopt;
  }
  // Sends `signal` and waits for the program to end.
  void stop(int signal = SIGTERM) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Waits until `ready` holds; false when the program ends first or `timeout` passes.
  bool awaitReady(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    bool ended = false;
    const bool settled = eventually(
        [&] {
          int status = 0;
          ended = pid_ <= 0 || waitpid(pid_, &status, WNOHANG) == pid_;
          if (ended) pid_ = -1;
          return ended || ready();
        },
        timeout);
    return settled && !ended;
  }
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace tlk::test
