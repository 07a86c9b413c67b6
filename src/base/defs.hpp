#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace nimb {

// The process-wide configuration. Filled during start-up (defaults, command line,
// configuration file) and only read afterwards; latestVersion is the one exception
// and lives with the version check.
struct Settings {
    std::string path;  // shared directory: absolute from the command line; a configuration
                       // file's value is kept as written, so it may be relative
    std::uint64_t port =
        80;             // wider than a port on purpose: "--port 70000" must reach the trial listen
    std::string allow;  // address list text
    std::string rule;   // rule list text
    std::string log;    // operations log folder; empty means none
    std::string file;   // configuration file
    std::string sslCert;        // key ssl.cert
    std::string sslKey;         // key ssl.key
    bool imagePreview = true;   // key image.preview
    bool linksOutside = false;  // key links.outside: symbolic links may lead out of the share
    // key markup.trusted: the share's HTML, SVG and XML files open with the site's authority
    bool markupTrusted = false;
    std::string htmlTitle = "Nimb File Explorer";
    std::string htmlNotice;
    std::string tokenKey;  // key token.key; empty means the generated key
    // Seconds a client may keep a connection waiting (keys timeout.header, timeout.body,
    // timeout.idle, timeout.send): the TLS handshake and a request head; each next piece
    // of a body; the next request on a kept connection; taking more of an answer.
    std::uint64_t timeoutHeader = 30;
    std::uint64_t timeoutBody = 60;
    std::uint64_t timeoutIdle = 120;
    std::uint64_t timeoutSend = 300;
    // Resumable uploads: the private folder of their partial data (key upload.state; empty
    // means $XDG_STATE_HOME/nimb, else ~/.local/state/nimb), the free space every write
    // leaves (upload.reserve, bytes), the uploads open per account at once (upload.open)
    // and the hours an upload without progress is kept (upload.expire).
    std::string uploadState;
    std::uint64_t uploadReserve = std::uint64_t{1} << 30;
    std::uint64_t uploadOpen = 64;
    std::uint64_t uploadExpireHours = 24;
    // Seconds between the stop signal and the stop, while /readyz answers 503 so that a
    // load balancer drains the server (key shutdown.grace).
    std::uint64_t shutdownGrace = 0;
    bool logJson = false;       // key log.format: "json" writes the operations log as JSON lines
    bool metrics = false;       // key metrics: GET /metrics answers
    std::string metricsAllow;   // key metrics.allow: address list beside loopback
    // WebDAV: whether PROPFIND may walk a whole tree (key webdav.infinity; refused with 403
    // otherwise) and how many locks the endpoint holds at most (webdav.locks).
    bool webdavInfinity = false;
    std::uint64_t webdavLocks = 1'000'000;
    // Whether WebDAV PUT keeps the body's checksums (webdav.checksums = false turns it off).
    bool webdavChecksums = true;
    // The WebDAV addresses the banner shows, found once at start-up for the page too.
    std::vector<std::string> webdavSites;

    bool tlsEnabled() const { return !sslCert.empty() && !sslKey.empty(); }
};

inline constexpr const char* programVersion = "1.6";
inline constexpr const char* websiteAddress = "http://nimb.example/zelk";
inline constexpr const char* authorContact = "nimb-team@nimb.example";

Settings& settings();

// The latest published version as the version check last read it ("" before the first
// answer). Replaced as a whole; any thread may read it.
std::string latestVersion();
void setLatestVersion(std::string version);

}  // namespace nimb
