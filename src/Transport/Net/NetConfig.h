#pragma once

#include <optional>
#include <string>

#include "Transport/Net/NatsConnection.h"

namespace tlk::net {

// Where the real network's servers are and the credentials to use them. Credentials come only from
// here — the environment or a file — never from code.
struct NetConfig {
  NatsEndpoint nats{"nats://127.0.0.1:4222", "", ""};
  std::string subjectPrefix = "tlkit";
};

// The file named by TLKIT_CONFIG ("key = value" lines: nats_url, nats_user, nats_password,
// subject_prefix; "#" starts a comment), then the variables TLKIT_NATS_URL, TLKIT_NATS_USER,
// TLKIT_NATS_PASSWORD and TLKIT_SUBJECT_PREFIX, which win. None, with the reason in `error`, for a
// file that cannot be read or holds an unknown key or a line without "=".
std::optional<NetConfig> loadNetConfig(std::string* error = nullptr);
// The same from a file's text alone.
std::optional<NetConfig> parseNetConfig(const std::string& text, std::string* error = nullptr);

}  // namespace tlk::net
