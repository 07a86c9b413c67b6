#pragma once
#include "base/prelude.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The request headers of resumable uploads that carry more than a number.
namespace nimb::tus {

// Upload-Metadata: comma-separated pairs of a key and its value in base64 (RFC 4648,
// padded), the value optional. nullopt when a key is empty or repeated, holds a space or
// a comma, or a value does not decode.
std::optional<std::map<std::string, std::string>> parseMetadata(std::string_view header);

enum class Algorithm { sha1, sha256 };

struct Checksum {
    Algorithm algorithm;
    std::string digest;  // raw bytes
};

// Upload-Checksum: an algorithm name and the digest in base64. nullopt when malformed, the
// algorithm is not one we compute, or the digest's length is not the algorithm's.
std::optional<Checksum> parseChecksum(std::string_view header);

// Standard base64 with padding; nullopt for anything else.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace nimb::tus
