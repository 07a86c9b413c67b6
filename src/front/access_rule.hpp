#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>

#include "net/handler.hpp"

namespace nimb::front {

// Who may use a route: declared with the route, read by the filter before the handler runs.
struct AccessRule {
    enum class Kind {
        open,           // no session and no mask test: login, pages, assets, previews
        signedIn,       // the session is checked, no mask test (the listing masks each entry)
        folder,         // the mask on the top-level folder the request names, by method
        handlerChecks,  // the session is checked; the handler tests the mask itself
        basicAuth,      // no session: the handler authenticates (WebDAV) and tests masks
    };
    // The folder a request names in its path, exactly as the handler reads it.
    using FolderOfPath = std::string (*)(const net::Request&, const net::Params&);

    Kind kind = Kind::signedIn;
    std::string_view field;               // folder: the form field naming it, or
    FolderOfPath folderOfPath = nullptr;  // folder: taken from the path
    // folder: the route only reads, whatever its method says (a download asked for by a
    // POST, whose form may be long), so the read right is what the mask must grant.
    bool readsOnly = false;

    static constexpr AccessRule open() { return {Kind::open, {}, nullptr, false}; }
    static constexpr AccessRule signedIn() { return {Kind::signedIn, {}, nullptr, false}; }
    static constexpr AccessRule handlerChecks() {
        return {Kind::handlerChecks, {}, nullptr, false};
    }
    static constexpr AccessRule basicAuth() { return {Kind::basicAuth, {}, nullptr, false}; }
    static constexpr AccessRule folderInField(std::string_view name) {
        return {Kind::folder, name, nullptr, false};
    }
    static constexpr AccessRule folderReadInField(std::string_view name) {
        return {Kind::folder, name, nullptr, true};
    }
    static constexpr AccessRule folderInPath(FolderOfPath folderOf) {
        return {Kind::folder, {}, folderOf, false};
    }
};

}  // namespace nimb::front
