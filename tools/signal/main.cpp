// tlkit-signal: the signalling service of TLKit's real network. Configured by TLKIT_* environment
// variables or the file TLKIT_CONFIG names (see the README); runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <string>

#include "Runtime/RealRuntime.h"
#include "SignalService.h"
#include "Transport/Net/NetConfig.h"
#include "Transport/TLKLog.h"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before any thread starts, so that only sigwait below takes them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::string error;
  const auto config = tlk::net::loadNetConfig(&error);
  if (!config) {
    std::fprintf(stderr, "tlkit-signal: %s\n", error.c_str());
    return 2;
  }
  tlk::RealRuntime runtime;
  tlk::TLKLogger logger{&runtime.clock()};
  logger.addSink([](const tlk::TLKLogLine& line) { std::fprintf(stderr, "%s\n", line.text.c_str()); });
  auto service = tlk::net::SignalService::start(runtime, logger,
                                                {.endpoint = config->nats,
                                                 .subjectPrefix = config->subjectPrefix,
                                                 .turnServers = config->turnServers,
                                                 .turnSecret = config->turnSecret},
                                                &error);
  if (!service) {
    std::fprintf(stderr, "tlkit-signal: cannot start: %s\n", error.c_str());
    return 1;
  }
  int received = 0;
  sigwait(&stop, &received);
  service.reset();
  return 0;
}
