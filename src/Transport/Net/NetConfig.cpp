/*
 * Builds a NetConfig from "key = value" text and from environment variables. `apply` walks the
 * text line by line, cuts comments and whitespace, splits each line at its first "=", and hands
 * key and value to `set`, which writes the matching field. `loadNetConfig` applies the
 * TLKIT_CONFIG file first and then each TLKIT_* variable through the same `set`, so a variable
 * overwrites the file's value. Any rejected line or variable ends with no config and a reason in
 * `error`.
 */
#include "Transport/Net/NetConfig.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tlk::net {

namespace {

// Strips spaces, tabs and carriage returns from both ends, and gives an empty string for a string
// made only of them. Example: "  a b\r" has first = 2 and last = 4, so the result is substr(2, 3)
// = "a b".
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Splits at commas, trims each entry and drops empty ones, so " a, ,b," gives {"a", "b"}.
std::vector<std::string> commaList(const std::string& list) {
  std::vector<std::string> out;
  std::istringstream entries(list);
  std::string entry;
  while (std::getline(entries, entry, ','))
    if (entry = trimmed(entry); !entry.empty()) out.push_back(entry);
  return out;
}

// The list is cleared first, so a later setting (a variable after the file) replaces the relays
// rather than adding to them. A single entry that does not parse fails the whole setting, and the
// callers then discard the config.
bool setTurnServers(NetConfig& config, const std::string& list) {
  config.turnServers.clear();
  for (const auto& entry : commaList(list)) {
    auto relay = parseTurnServerAddress(entry);
    if (!relay) return false;
    config.turnServers.push_back(*relay);
  }
  return true;
}

// An unknown key returns false. Other values are stored as given, and may be empty, except the
// relay list, the address list and the flag.
bool set(NetConfig& config, const std::string& key, std::string value) {
  if (key == "nats_url") {
    config.nats.url = std::move(value);
  } else if (key == "nats_user") {
    config.nats.user = std::move(value);
  } else if (key == "nats_password") {
    config.nats.password = std::move(value);
  } else if (key == "subject_prefix") {
    config.subjectPrefix = std::move(value);
  } else if (key == "turn_servers") {
    return setTurnServers(config, value);
  } else if (key == "turn_secret") {
    config.turnSecret = std::move(value);
  } else if (key == "ice_addresses") {
    config.iceAddresses = commaList(value);
  } else if (key == "ice_force_relay") {
    // Only the exact lowercase words are accepted. "True" or "1" is rejected.
    if (value != "true" && value != "false") return false;
    config.iceForceRelay = value == "true";
  } else {
    return false;
  }
  return true;
}

bool apply(NetConfig& config, const std::string& text, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  // The count includes blank and comment lines, so the number in the error matches the line in the
  // file.
  for (int number = 1; std::getline(lines, line); ++number) {
    // A "#" anywhere ends the line's content, so no value set through a file can hold a "#".
    line = trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    // Only the first "=" splits the line, so the value may contain "=". Example: "nats_url = a=b"
    // sets nats_url to "a=b".
    const auto eq = line.find('=');
    if (eq == std::string::npos || !set(config, trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)))) {
      // The line itself is not repeated: it may hold a password.
      if (error) *error = "configuration line " + std::to_string(number) + " is not a known \"key = value\"";
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<NetConfig> parseNetConfig(const std::string& text, std::string* error) {
  NetConfig config;
  if (!apply(config, text, error)) return std::nullopt;
  return config;
}

std::optional<NetConfig> loadNetConfig(std::string* error) {
  NetConfig config;
  // An unset or empty TLKIT_CONFIG means no file is read: the defaults apply, then the variables.
  if (const char* path = std::getenv("TLKIT_CONFIG"); path && *path) {
    std::ifstream in(path);
    if (!in) {
      if (error) *error = std::string("cannot read the configuration file ") + path;
      return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (!apply(config, text.str(), error)) return std::nullopt;
  }
  // The variables are applied after the file, each through `set`, so any variable that is present
  // wins over the file.
  for (const auto& [variable, key] :
       {std::pair{"TLKIT_NATS_URL", "nats_url"}, std::pair{"TLKIT_NATS_USER", "nats_user"},
        std::pair{"TLKIT_NATS_PASSWORD", "nats_password"},
        std::pair{"TLKIT_SUBJECT_PREFIX", "subject_prefix"}, std::pair{"TLKIT_TURN_SERVERS", "turn_servers"},
        std::pair{"TLKIT_TURN_SECRET", "turn_secret"}, std::pair{"TLKIT_ICE_ADDRESSES", "ice_addresses"},
        std::pair{"TLKIT_ICE_FORCE_RELAY", "ice_force_relay"}}) {
    const char* value = std::getenv(variable);
    // An unset variable is skipped. A variable that is set but empty still reaches `set`: an empty
    // TURN list clears the relays, and an empty flag is rejected.
    if (value && !set(config, key, value)) {
      if (error) *error = std::string(variable) + " has no valid value";
      return std::nullopt;
    }
  }
  return config;
}

}  // namespace tlk::net
