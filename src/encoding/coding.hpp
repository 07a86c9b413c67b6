#pragma once
#include "base/prelude.hpp"

#include <string_view>

// Content codings (RFC 9110 section 8.4): which one an answer goes out in.
namespace nimb::encoding {

enum class Coding { identity, gzip, br };

// The token of a coding as Content-Encoding names it ("gzip", "br"; "identity").
std::string_view codingName(Coding coding);

// Which compressed forms of an answer there are to choose from.
struct Offered {
    bool gzip = false;
    bool br = false;
};

// The coding to answer a request with, by its Accept-Encoding value: br when the client
// accepts it, else gzip (or its alias x-gzip), else identity. A coding is accepted when
// listed with a weight above zero, or when not listed and "*" is, with a weight above
// zero; "q=0" refuses it. No header (or an empty one) accepts identity only. Identity is
// the answer whenever no offered coding is accepted, even where the client refuses it too:
// the uncompressed bytes are the one form every client can read.
Coding chooseCoding(std::string_view acceptEncoding, Offered offered);

}  // namespace nimb::encoding
