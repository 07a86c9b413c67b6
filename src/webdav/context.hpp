#pragma once
#include "base/prelude.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "files/filesystem.hpp"
#include "net/http.hpp"

// What every WebDAV method works with, and the answers they share.
namespace nimb::webdav {

// Whether the caller may see the resource at a client path (the guard's mask test).
using Visible = std::function<bool(const std::string& path)>;

struct Dav {
    net::ResponseWriter& writer;
    net::Request& request;
    std::string path;  // the cleaned client path
    std::string disk;  // where it is on disk
    Visible visible;
};

// The cap on XML request bodies; beyond it 413.
inline constexpr std::size_t maxXmlBody = 1024 * 1024;

// Where a client path is on disk; nullopt for a path holding NUL.
std::optional<std::string> diskOf(const std::string& path);

// Status of what a disk path leads to, links followed; nullopt when nothing is there, or
// when links on any of its components take it out of its top-level folder (such a place
// does not exist for clients).
std::optional<files::FileInfo> statDisk(const std::string& disk);
// The same by client path.
std::optional<files::FileInfo> statPath(const std::string& path);
// Whether an entry of that name exists at all (a dangling link counts).
bool entryExists(const std::string& disk);
// Whether changes at `disk` would act through a link leading out of its top-level folder.
bool changeLeavesShare(const std::string& disk);

// What the link rule answers a request before anything about its target is told: 404 when
// a read's target leads out of its top-level folder through a link, 403 for a change; 0
// when the request may go on. DELETE and MOVE act on the entry itself (a link is removed
// or renamed, never followed), so for them only the folder holding it is judged. COPY and
// MOVE judge their destination themselves, once it is parsed.
// The path is judged as a string: a link swapped in between this check and the use is
// not seen.
unsigned linkRuleStatus(std::string_view method, const std::string& path, const std::string& disk);

// The client path of a place on disk below the share.
std::string pathOfDisk(const std::string& disk);

// The status that tells a client why a file operation failed.
unsigned statusOfError(std::error_code error);

// An answer without a body.
net::Task<void> sendStatus(net::ResponseWriter& writer, unsigned status);
// An answer with an RFC 4918 error body naming `condition`.
net::Task<void> sendCondition(net::ResponseWriter& writer, unsigned status,
                              std::string_view condition, std::string_view inner = {});
// A short plain-text answer saying what was wrong.
net::Task<void> sendReason(net::ResponseWriter& writer, unsigned status, std::string_view reason);
// Answers 409 unless the collection that would hold a new member at `path` exists (the
// share itself has none); true when it answered.
net::Task<bool> refusedForMissingParent(net::ResponseWriter& writer, const std::string& path);

// "Depth": 0, 1 or infinity; nullopt for anything else, `absent` when there is none.
enum class Depth { zero, one, infinity };
std::optional<Depth> parseDepth(std::string_view header, Depth absent);

// Reads an XML request body (at most maxXmlBody; HttpError 413 beyond).
net::Task<std::string> readXmlBody(net::Request& request);

}  // namespace nimb::webdav
