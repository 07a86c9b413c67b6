#pragma once
#include "base/prelude.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"

// Paths inside the WebDAV endpoint: the cleaned client path below the share ("/", "/a/b"),
// and the addresses clients write for them.
namespace nimb::webdav {

inline constexpr std::string_view davPrefix = "/webdav";

// The client path an absolute URI or absolute path on this endpoint names: scheme, host
// and port must be this server's (as the request's Host header names it), the path must lie
// under davPrefix; the rest is decoded once and cleaned. nullopt with `status` 400 for a
// malformed value, 502 for another server or a place outside the endpoint.
std::optional<std::string> pathOfUri(const net::Request& request, std::string_view uri,
                                     unsigned& status);

// The href of a client path: escaped, with a final '/' for a collection.
std::string hrefOf(std::string_view path, bool collection);
void appendHref(std::string& out, std::string_view path, bool collection);

// "b" for "/a/b", "" for "/".
std::string_view lastSegment(std::string_view path);
// Whether a path holds a control character (CR, LF, ...): such names are never created,
// since every listing and log that shows them would be broken by them.
bool holdsControlCharacters(std::string_view path);

// Whether `path` is `ancestor` or lies below it.
bool isSameOrBelow(std::string_view path, std::string_view ancestor);

}  // namespace nimb::webdav
