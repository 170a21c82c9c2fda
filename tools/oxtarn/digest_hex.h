// SHA-256 digests as the command shows and takes them: 64 hex digits.
#pragma once

#include <cstdint>
#include <string>

namespace oxtarn::tool {

// Lower-case hex of a SHA-256 digest.
std::string HexDigest(const uint8_t digest[32]);

// The digest a command-line word gives (64 hex digits, either case); false
// when it is not one.
bool ParseDigestWord(const std::string& word, uint8_t digest[32]);

}  // namespace oxtarn::tool
