/*
 * Builds and checks store files. TLKMakeStoreFile puts the hex digest of the JSON plus the check
 * string in front of the JSON. TLKCheckStoreFile splits a file after kTLKStoreDigestLength bytes
 * and recomputes the digest, and ok() compares the two.
 */
#include "Data/TLKWhiteboardStoreFile.h"

#include <openssl/evp.h>

namespace tlk {

std::string TLKStoreDigest(std::string_view json, std::string_view checkString) {
  std::string input;
  input.reserve(json.size() + checkString.size());
  input.append(json).append(checkString);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Returns an empty string when digesting fails. On success an MD5 gives 16 bytes, written as 32
  // hex characters, two per byte, high nibble first.
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

std::vector<uint8_t> TLKMakeStoreFile(std::string_view json, std::string_view checkString) {
  const std::string digest = TLKStoreDigest(json, checkString);
  // The digest comes first, followed by the JSON bytes unchanged.
  std::vector<uint8_t> out(digest.begin(), digest.end());
  out.insert(out.end(), json.begin(), json.end());
  return out;
}

TLKStoreFileCheck TLKCheckStoreFile(std::span<const uint8_t> file, std::string_view checkString) {
  const auto text = [](std::span<const uint8_t> b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  };
  TLKStoreFileCheck check;
  if (file.size() < kTLKStoreDigestLength) {
    check.storedDigest = text(file);
    // Shorter than any digest, so it never matches.
    check.computedDigest = TLKStoreDigest({}, checkString);
    return check;
  }
  check.storedDigest = text(file.first(kTLKStoreDigestLength));
  check.json = text(file.subspan(kTLKStoreDigestLength));
  check.computedDigest = TLKStoreDigest(check.json, checkString);
  return check;
}

}  // namespace tlk
