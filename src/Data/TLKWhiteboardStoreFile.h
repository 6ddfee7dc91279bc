#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tlk {

// A store file is the lower-case hex MD5 of its JSON text followed by a check string, then the JSON
// text. The check string marks files written by this system; every build that shares files must
// use the same one. It is not a secret: the digest guards against damage and foreign files, not
// against a deliberate forger.
inline constexpr const char* kTLKDefaultStoreCheckString = "TLKitBoardStore1";
inline constexpr size_t kTLKStoreDigestLength = 32;

std::string TLKStoreDigest(std::string_view json, std::string_view checkString);
std::vector<uint8_t> TLKMakeStoreFile(std::string_view json, std::string_view checkString);

struct TLKStoreFileCheck {
  std::string computedDigest;
  std::string storedDigest;
  std::string_view json;  // points into the checked bytes
  bool ok() const { return computedDigest == storedDigest; }
};

// Splits a store file and checks its digest; an input shorter than a digest fails.
TLKStoreFileCheck TLKCheckStoreFile(std::span<const uint8_t> file, std::string_view checkString);

}  // namespace tlk
