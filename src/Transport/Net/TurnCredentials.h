#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Transport/Net/IceLink.h"

namespace tlk::net {

// Where the relays are, as a server's configuration names them: "host:port" entries.
struct TurnServerAddress {
  std::string host;
  uint16_t port = 3478;
};
// None for an entry that is not "host:port" with a port of 1..65535.
std::optional<TurnServerAddress> parseTurnServerAddress(const std::string& text);

// Credentials a relay accepts by the shared-secret scheme, for `uid` until `expiresAtSeconds` (Unix
// time): user "<expiry>:<uid>", password base64(HMAC-SHA1(secret, user)). The relay checks them
// with the same secret and refuses them once expired; the secret itself never leaves the server.
TurnServer turnCredentials(const TurnServerAddress& relay, const std::string& secret, int64_t uid,
                           int64_t expiresAtSeconds);

}  // namespace tlk::net
