/*
 * Converts SHA-256 digests between raw bytes and the 64-digit hex text the command prints and
 * accepts, using the shared sha256 routines.
 */
#include "digest_hex.h"

#include "common/view.h"
#include "text/sha256.h"

namespace oxtarn::tool {

std::string HexDigest(const uint8_t digest[32]) {
  char hex[2 * kSha256Size];
  FormatSha256Hex(digest, hex);
  return std::string(hex, sizeof hex);
}

bool ParseDigestWord(const std::string& word, uint8_t digest[32]) {
  return ParseSha256Hex(View<char>(word.data(), word.size()), digest);
}

}  // namespace oxtarn::tool
