// The path cleaners every client path goes through before it meets the file system or an
// access rule: the input is the decoded path.
#include "base/prelude.hpp"

#include "access/clientpath.hpp"
#include "fuzz_check.hpp"
#include "net/httputil.hpp"

namespace {

using namespace nimb;

// Rooted, one slash between segments, no "." or ".." segment left.
bool isResolved(std::string_view path) {
    if (!path.starts_with('/')) return false;
    for (std::string_view bad : {"//", "/./", "/../"})
        if (path.find(bad) != std::string_view::npos) return false;
    return !path.ends_with("/.") && !path.ends_with("/..");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view path = fuzz::asText(data, size);

    const std::string clean = access::cleanClientPath(path);
    FUZZ_CHECK(isResolved(clean));
    FUZZ_CHECK(clean == "/" || !clean.ends_with('/'));
    FUZZ_CHECK(access::cleanClientPath(clean) == clean);
    FUZZ_CHECK(clean.size() <= path.size() + 1);

    // The front door's shortcut decides masks on the same directory as the long way.
    const std::string top = access::getTopPath(clean);
    FUZZ_CHECK(access::topDirectoryOf(path) == top);
    FUZZ_CHECK(top == "/" || (top.find('/') == std::string::npos && clean.starts_with("/" + top)));

    // The engine's cleaner resolves alike and only keeps a final slash for a folder.
    const std::string rooted = net::cleanRootedPath(path);
    FUZZ_CHECK(isResolved(rooted));
    FUZZ_CHECK(net::cleanRootedPath(rooted) == rooted);
    std::string_view withoutSlash = rooted;
    if (withoutSlash.size() > 1 && withoutSlash.ends_with('/')) withoutSlash.remove_suffix(1);
    FUZZ_CHECK(withoutSlash == clean);
    return 0;
}
