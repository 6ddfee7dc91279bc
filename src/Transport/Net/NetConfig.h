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
  // A client's side: the addresses its media links use (empty: every interface but loopback), and
  // whether they go through a relay only.
  std::vector<std::string> iceAddresses;
  bool iceForceRelay = false;
};

// The file named by TLKIT_CONFIG ("key = value" lines: nats_url, nats_user, nats_password,
// subject_prefix, turn_servers (comma-separated "host:port"), turn_secret, ice_addresses
// (comma-separated), ice_force_relay (true or false); "#" starts a comment), then the variables
// TLKIT_NATS_URL, TLKIT_NATS_USER, TLKIT_NATS_PASSWORD, TLKIT_SUBJECT_PREFIX, TLKIT_TURN_SERVERS,
// TLKIT_TURN_SECRET, TLKIT_ICE_ADDRESSES and TLKIT_ICE_FORCE_RELAY, which win. None, with the reason
// in `error`, for a file that cannot be read, an unknown key, a line without "=", a relay that is not
// "host:port" or a flag that is neither true nor false.
std::optional<NetConfig> loadNetConfig(std::string* error = nullptr);
// The same from a file's text alone.
std::optional<NetConfig> parseNetConfig(const std::string& text, std::string* error = nullptr);

}  // namespace tlk::net
