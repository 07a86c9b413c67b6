#pragma once
#include "base/prelude.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/unique_fd.hpp"
#include "files/filesystem.hpp"
#include "share/share.hpp"
#include "webdav/locks.hpp"
#include "webdav/props.hpp"
#include "net/http.hpp"

// What every WebDAV method works with, and the answers they share.
namespace nimb::webdav {

// What the operator chooses about the endpoint.
struct EndpointOptions {
    // PROPFIND with Depth infinity on a collection: refused (403 propfind-finite-depth)
    // unless allowed, since one request could otherwise make the server walk the whole
    // share for every client that asks.
    bool depthInfinity = false;
    LockLimits locks;
    // The folder for properties that do not fit with their files (invalid: such
    // properties are refused).
    UniqueFd propertySidecar;
};

// What the endpoint keeps between requests, over one share.
struct Endpoint {
    explicit Endpoint(const share::Share& share, EndpointOptions options = {})
        : share(share),
          files(share),
          depthInfinity(options.depthInfinity),
          locks(options.locks),
          properties(std::move(options.propertySidecar)) {}
    const share::Share& share;
    const files::DiskFileSystem files;  // the share as static files are served
    const bool depthInfinity;
    LockTable locks;
    PropertyStore properties;
};

// One request.
struct Dav {
    const share::Share& share;
    const files::FileSystem& files;  // the share, for GET and HEAD
    LockTable& locks;
    PropertyStore& properties;
    bool depthInfinity;  // see EndpointOptions
    net::ResponseWriter& writer;
    net::Request& request;
    std::string path;  // the cleaned client path
    std::string disk;  // where it is on disk
    std::string user;  // the caller; "" for the guest
};

// The cap on XML request bodies; beyond it 413.
inline constexpr std::size_t maxXmlBody = 1024 * 1024;

// What the link rule answers a request before anything about its target is told: 404 when
// a read's target leads out of its top-level folder through a link, 403 for a change; 0
// when the request may go on. DELETE and MOVE act on the entry itself (a link is removed
// or renamed, never followed), so for them only the folder holding it is judged. COPY and
// MOVE judge their destination themselves, once it is parsed.
unsigned linkRuleStatus(const share::Share& share, std::string_view method,
                        const std::string& path);

// An answer without a body.
net::Task<void> sendStatus(net::ResponseWriter& writer, unsigned status);
// An answer with an RFC 4918 error body naming `condition`.
net::Task<void> sendCondition(net::ResponseWriter& writer, unsigned status,
                              std::string_view condition, std::string_view inner = {});
// A short plain-text answer saying what was wrong.
net::Task<void> sendReason(net::ResponseWriter& writer, unsigned status, std::string_view reason);
// Answers 409 unless the collection that would hold a new member at `path` exists (the
// share itself has none); true when it answered.
net::Task<bool> refusedForMissingParent(const Dav& dav, const std::string& path);

// "Depth": 0, 1 or infinity; nullopt for anything else, `absent` when there is none.
enum class Depth { zero, one, infinity };
std::optional<Depth> parseDepth(std::string_view header, Depth absent);

// Reads an XML request body (at most maxXmlBody; HttpError 413 beyond).
net::Task<std::string> readXmlBody(net::Request& request);

}  // namespace nimb::webdav
