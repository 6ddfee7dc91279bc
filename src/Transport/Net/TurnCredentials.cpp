/*
 * Parses relay addresses of the form host:port and makes time-limited relay credentials by signing
 * the user name with a shared secret through OpenSSL's HMAC-SHA1 and base64.
 */
#include "Transport/Net/TurnCredentials.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>

namespace tlk::net {

std::optional<TurnServerAddress> parseTurnServerAddress(const std::string& text) {
  // Splits at the last colon, so the host keeps any earlier colons; a leading colon, an empty
  // host, gives none.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  unsigned port = 0;
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(first, last, port);
  if (ec != std::errc() || end != last || port == 0 || port > 65535) return std::nullopt;
  return TurnServerAddress{text.substr(0, colon), uint16_t(port)};
}

TurnServer turnCredentials(const TurnServerAddress& relay, const std::string& secret, int64_t uid,
                           int64_t expiresAtSeconds) {
  const std::string user = std::to_string(expiresAtSeconds) + ":" + std::to_string(uid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(user.data()),
       user.size(), digest, &length);
  // Base64 turns each 3 bytes into 4 characters, rounded up: SHA-1's 20-byte digest gives 4 * ((20
  // + 2) / 3) = 28 characters.
  std::string password(4 * ((length + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(password.data()), digest, int(length));
  return TurnServer{relay.host, relay.port, user, password};
}

}  // namespace tlk::net
