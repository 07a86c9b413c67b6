/*
 * Decides whether a request may go ahead in view of its If header and the locks in its way.
 * evaluateHeader works out a status and the submitted tokens without sending anything, and
 * heldTokens turns a refusal into a response. Both public functions start from heldTokens;
 * mayChange then also compares the tokens with the locks on each touched place. A false result
 * means the response has been sent, so the caller must only return.
 */
#include "webdav/lock_check.hpp"

#include <algorithm>

#include "base/markup_escape.hpp"
#include "webdav/dav_path.hpp"
#include "webdav/if_header.hpp"
#include "webdav/locks.hpp"
#include "webdav/normal_form.hpp"
#include "webdav/xml_writer.hpp"

namespace nimb::webdav {

namespace {

struct Evaluated {
    unsigned status = 0;  // 400 or 412 when the header refuses
    std::vector<std::string> tokens;
};

Evaluated evaluateHeader(const Dav& dav) {
    const std::string_view header = dav.request.header("If");
    // No header means no condition to fail, but also no tokens, so mayChange still refuses a
    // locked place.
    if (header.empty()) return {};
    const auto lists = parseIfHeader(header);
    if (!lists) return {400, {}};
    IfResources resources;
    resources.requestPath = dav.path;
    // The status set by pathOfUri is dropped: a tag that maps to no path gives nullopt to the
    // evaluation and does not choose the answer itself.
    resources.pathOfTag = [&dav](std::string_view uri) {
        unsigned status = 0;
        auto path = pathOfUri(dav.request, uri, status);
        if (path) *path = placeMeant(dav.share, *path);
        return path;
    };
    resources.entityTagOf = [&dav](const std::string& path) {
        const auto info = dav.share.stat(path);
        return info ? files::entityTag(*info) : std::string();
    };
    // Another account's token counts as unknown: a lock is its owner's alone.
    resources.tokenReaches = [&dav](const std::string& token, const std::string& path) {
        return dav.locks.tokenReaches(token, path, dav.user);
    };
    IfOutcome outcome = evaluateIf(*lists, resources);
    if (!outcome.holds) return {412, {}};
    return {0, std::move(outcome.submittedTokens)};
}

// The tokens of the If header's lists that held; nullopt once refused and answered.
net::Task<std::optional<std::vector<std::string>>> heldTokens(Dav& dav) {
    Evaluated evaluated = evaluateHeader(dav);
    if (evaluated.status == 400) {
        co_await sendReason(dav.writer, 400, "The If header does not parse");
        co_return std::nullopt;
    }
    if (evaluated.status != 0) {
        co_await sendStatus(dav.writer, evaluated.status);
        co_return std::nullopt;
    }
    co_return std::move(evaluated.tokens);
}

}  // namespace

net::Task<bool> ifHeaderHolds(Dav& dav) {
    const auto tokens = co_await heldTokens(dav);
    co_return tokens.has_value();
}

// With an empty `touched` only the If header is checked, which is what davLock relies on for a
// resource that exists.
net::Task<bool> mayChange(Dav& dav, const std::vector<Touched>& touched) {
    const auto tokens = co_await heldTokens(dav);
    // Only nullopt means refused; an empty list of tokens goes on to the locks.
    if (!tokens) co_return false;
    const auto submitted = [&](const Lock& lock) {
        return std::find(tokens->begin(), tokens->end(), lock.token) != tokens->end();
    };
    for (const Touched& place : touched) {
        // These are copies, so a lock can still be read after the co_await below has let other
        // work run.
        const std::vector<Lock> locks = dav.locks.reaching(place.path, place.members);
        // Shared locks on one resource: the token of any one of them will do.
        const bool sharedShown = std::any_of(locks.begin(), locks.end(), [&](const Lock& lock) {
            return !lock.exclusive && submitted(lock);
        });
        for (const Lock& lock : locks) {
            // An exclusive lock passes only by its own token. The first lock that does not pass
            // ends the check, so the answer names one root even when several locks stand in the
            // way.
            if (submitted(lock) || (!lock.exclusive && sharedShown)) continue;
            std::string href = "<D:href>" + markupEscaped(hrefOf(lock.root, false)) + "</D:href>";
            co_await sendCondition(dav.writer, 423, "lock-token-submitted", href);
            co_return false;
        }
    }
    co_return true;
}

}  // namespace nimb::webdav
