#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "net/http.hpp"
#include "net/task.hpp"

// Conditional requests on a modification time and, where the caller sends one, a strong
// entity tag (RFC 7232 section 6). Without a tag, If-Match and If-None-Match match only "*"
// (the resource exists), and If-Range holds only for the exact modification date.
namespace nimb::files {

struct Preconditions {
    unsigned status = 0;       // 304 or 412 when the answer is decided, else 0
    bool honourRange = false;  // a Range header may be used (GET or HEAD, If-Range holds)
};

// `modTime` in Unix seconds; 0 means unknown, so date conditions do not apply. `entityTag`
// is the quoted tag the answer carries, or empty. `exists` false evaluates for a resource
// that is not there (If-Match fails, If-None-Match: * holds).
Preconditions evaluatePreconditions(const net::Request& request, std::int64_t modTime,
                                    std::string_view entityTag = {}, bool exists = true);

// The Unix seconds of an HTTP date in any of the forms a client may send: IMF-fixdate,
// RFC 850 or asctime; nullopt for anything else.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

// Answers 304 (no body, no Content-Type) or 412, as the preconditions decided; called only
// when they did (status not 0), so that the usual request makes no coroutine of it. Taken by
// value: callers return the task without awaiting it.
net::Task<void> answerPreconditions(net::ResponseWriter& writer, Preconditions preconditions);

}  // namespace nimb::files
