/*
 * Answers LOCK and UNLOCK. davLock sends a blank body to refreshLock; any other body is parsed for
 * scope and owner, and depth, parent folder and If header are checked before the table is asked
 * for the lock. Only with the lock in hand is a missing file created, and the lock is given back
 * if that fails. Refusals are sent where they are found, and the method then returns. davUnlock
 * extracts one token and turns the table's verdict into a status.
 */
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "access/method_rights.hpp"
#include "access/clientpath.hpp"
#include "base/markup_escape.hpp"
#include "base/textops.hpp"
#include "base/unique_fd.hpp"
#include "webdav/dav_path.hpp"
#include "webdav/if_header.hpp"
#include "webdav/live_props.hpp"
#include "webdav/lock_check.hpp"
#include "webdav/locks.hpp"
#include "webdav/methods.hpp"
#include "webdav/xml_reader.hpp"

namespace nimb::webdav {

namespace {

struct LockRequest {
    bool exclusive = true;
    std::string owner;
};

// On failure `error` carries the reason that davLock adds to its 400 answer.
std::optional<LockRequest> parseLockInfo(const std::string& body, std::string& error) {
    XmlElement root;
    if (!parseXml(body, root, error)) return std::nullopt;
    // The namespace is compared along with the name, so a lockinfo element from elsewhere is
    // refused whatever its prefix.
    if (!root.is(davNamespace, "lockinfo")) {
        error = "the body is not a DAV:lockinfo";
        return std::nullopt;
    }
    LockRequest request;
    const XmlElement* scope = root.child(davNamespace, "lockscope");
    const XmlElement* type = root.child(davNamespace, "locktype");
    // A missing scope, a missing type and a type other than write share one message.
    if (scope == nullptr || type == nullptr || type->child(davNamespace, "write") == nullptr) {
        error = "a write lock needs lockscope and locktype";
        return std::nullopt;
    }
    // Shared is looked for first, so it wins if both are present; exclusive needs no assignment,
    // being the default.
    if (scope->child(davNamespace, "shared") != nullptr)
        request.exclusive = false;
    else if (scope->child(davNamespace, "exclusive") == nullptr) {
        error = "the lock scope is neither exclusive nor shared";
        return std::nullopt;
    }
    // The owner is optional. Its inner XML is kept as markup, since appendActiveLock later writes
    // it back without escaping.
    if (const XmlElement* owner = root.child(davNamespace, "owner"))
        request.owner = innerXml(*owner);
    return request;
}

net::Task<void> sendLockDiscovery(Dav& dav, unsigned status, const Lock& lock) {
    std::string body(xmlDeclaration);
    // Binds the prefix D, which appendActiveLock uses without declaring it.
    body += "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>";
    appendActiveLock(body, lock, /*withToken=*/true);  // the caller's own lock
    body += "</D:lockdiscovery></D:prop>\n";
    dav.writer.setHeader("Content-Type", "application/xml; charset=\"utf-8\"");
    co_await dav.writer.send(status, body);
}

// A LOCK without a body renews the lock whose token the If header names.
net::Task<void> refreshLock(Dav& dav, std::uint64_t timeout) {
    const auto lists = parseIfHeader(dav.request.header("If"));
    if (!lists) {
        co_await sendReason(dav.writer, 400, "A lock refresh needs an If header with the token");
        co_return;
    }
    // The lists serve here only as a source of tokens, tried in the order written until one can be
    // refreshed. Negated conditions and entity tags are passed over, as they name no token the
    // client claims to hold.
    for (const IfList& list : *lists) {
        for (const IfCondition& condition : list.conditions) {
            if (condition.negated || condition.kind != IfCondition::Kind::stateToken) continue;
            if (auto lock =
                    dav.locks.refresh(condition.value, dav.path, dav.user, timeout)) {
                co_await sendLockDiscovery(dav, 200, *lock);
                co_return;
            }
        }
    }
    // Reached when none of the tokens named a lock that could be renewed for this path and user.
    co_await sendStatus(dav.writer, 412);
}

// An empty file for a LOCK on an unmapped name; its error when it cannot be made.
std::error_code createEmpty(const share::Share& share, const std::string& path) {
    share::Share::Place place;
    if (const std::error_code error = share.placeForChange(path, place)) return error;
    // Opening relative to the folder already held avoids resolving the whole path again. O_EXCL
    // makes the call fail with EEXIST if the name has been taken in the meantime, so an existing
    // file is never opened as if it were new. The mode 0666 is narrowed by the process's umask.
    const UniqueFd fd(::openat(place.folder.get(), place.name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) return {errno, std::generic_category()};
    return {};
}

}  // namespace

net::Task<void> davLock(Dav& dav) {
    const std::uint64_t timeout = parseTimeout(dav.request.header("Timeout"));
    const std::string body = co_await readXmlBody(dav.request);
    // A body of nothing but white space counts as absent and therefore means a refresh.
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
        co_await refreshLock(dav, timeout);
        co_return;
    }
    std::string error;
    const auto request = parseLockInfo(body, error);
    if (!request) {
        co_await sendReason(dav.writer, 400, "Malformed LOCK body: " + error);
        co_return;
    }
    // Without a Depth header the lock is infinite. Depth 1 parses but is refused, since a Lock can
    // only record depth 0 or infinity.
    const auto depth = parseDepth(dav.request.header("Depth"), Depth::infinity);
    if (!depth || *depth == Depth::one) {
        co_await sendReason(dav.writer, 400, "LOCK takes Depth 0 or infinity");
        co_return;
    }
    // Taken once and used to the end: it decides on the parent check, on creating the file, and
    // between 200 and 201.
    const bool exists = dav.share.stat(dav.path).has_value();
    const std::string parent = share::parentOf(dav.path);
    if (!exists) {
        const bool noParent = co_await refusedForMissingParent(dav, dav.path);
        if (noParent) co_return;
        // stat found nothing, yet the name may still be taken by an entry it does not accept.
        // Refusing here comes before any lock is taken.
        if (dav.share.changeLeadsOut(dav.path) || dav.share.entryExists(dav.path)) {
            co_await sendReason(dav.writer, 403,
                                "The name leads outside the share or is not a file");
            co_return;
        }
    }
    std::vector<Touched> touched;
    // A new file adds a member to its parent, so locks reaching that folder need their tokens. For
    // an existing resource the list stays empty and mayChange looks at the If header alone;
    // conflicts with other locks are left to the table.
    if (!exists) touched.push_back({parent, false});
    const bool allowed = co_await mayChange(dav, touched);
    if (!allowed) co_return;

    LockTable::Created created =
        dav.locks.lock(dav.path, request->exclusive, *depth == Depth::infinity, request->owner,
                         dav.user, timeout);
    // Tested before the lock, because a missing lock is read below as a conflict with the one at
    // conflictRoot.
    if (created.tableFull) {
        co_await sendReason(dav.writer, 503, "Too many locks");
        co_return;
    }
    if (!created.lock) {
        const std::string href =
            "<D:href>" + markupEscaped(hrefOf(created.conflictRoot, false)) + "</D:href>";
        co_await sendCondition(dav.writer, 423, "no-conflicting-lock", href);
        co_return;
    }
    if (!exists) {
        if (const std::error_code made = createEmpty(dav.share, dav.path)) {
            // Without this the failed request would leave a lock on a name that has no file, with
            // a token the client was never told.
            dav.locks.unlock(created.lock->token, dav.path, dav.user);
            co_await sendStatus(dav.writer, share::statusOf(made, share::Act::change));
            co_return;
        }
    }
    // Has to be set before sendLockDiscovery, which sends the response.
    dav.writer.setHeader("Lock-Token", "<" + created.lock->token + ">");
    co_await sendLockDiscovery(dav, exists ? 200 : 201, *created.lock);
}

net::Task<void> davUnlock(Dav& dav) {
    std::string_view token = trimSpacesAndTabs(dav.request.header("Lock-Token"));
    // Three characters are the least that can hold both angle brackets and a token, so an empty
    // pair is refused. A "urn:uuid:" token of 45 characters arrives as 47, and substr(1, 45) below
    // takes it out.
    if (token.size() < 3 || token.front() != '<' || token.back() != '>') {
        co_await sendReason(dav.writer, 400, "UNLOCK needs a Lock-Token header");
        co_return;
    }
    token = token.substr(1, token.size() - 2);
    // Whoever may delete in the lock's top-level folder may also break a stale lock there.
    const std::string& user = dav.user;
    const auto mayBreak = [&dav, &user](const std::string& root) {
        return access::grants(dav.share.maskOf(user, root), access::Right::remove);
    };
    switch (dav.locks.unlock(std::string(token), dav.path, user, mayBreak)) {
        case LockTable::Unlocked::done:
            co_await sendStatus(dav.writer, 204);
            break;
        case LockTable::Unlocked::notOwner:
            co_await sendReason(dav.writer, 403, "The lock belongs to another account");
            break;
        // Both cases get the same 409: either way the token matches no lock on the request's path.
        case LockTable::Unlocked::unknownToken:
        case LockTable::Unlocked::notCovering:
            co_await sendCondition(dav.writer, 409, "lock-token-matches-request-uri");
            break;
    }
}

}  // namespace nimb::webdav
