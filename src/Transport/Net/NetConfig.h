#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Transport/Net/NatsConnection.h"
#include "Transport/Net/TurnCredentials.h"

namespace tlk::net {

// Where the real network's servers are and the credentials to use them. Credentials come only from
// here — the environment or a file — never from code.
struct NetConfig {
  NatsEndpoint nats{"nats://127.0.0.1:4222", "", ""};
  std::string subjectPrefix = "tlkit";
  // The signalling service's side: the relays it hands out credentials for, and the secret it
  // shares with them.
  std::vector<TurnServerAddress> turnServers;
  std::string turnSecret;
};

// The file named by TLKIT_CONFIG ("key = value" lines: nats_url, nats_user, nats_password,
// subject_prefix, turn_servers (comma-separated "host:port"), turn_secret; "#" starts a comment), then
// the variables TLKIT_NATS_URL, TLKIT_NATS_USER, TLKIT_NATS_PASSWORD, TLKIT_SUBJECT_PREFIX,
// TLKIT_TURN_SERVERS and TLKIT_TURN_SECRET, which win. None, with the reason in `error`, for a file
// that cannot be read, an unknown key, a line without "=" or a relay that is not "host:port".
std::optional<NetConfig> loadNetConfig(std::string* error = nullptr);
// The same from a file's text alone.
std::optional<NetConfig> parseNetConfig(const std::string& text, std::string* error = nullptr);

}  // namespace tlk::net
