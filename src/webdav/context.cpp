/*
 * Holds the checks and answers that WebDAV methods have in common. The link rule yields a status
 * for the caller to send, while the send functions write the answer themselves. The header and
 * body readers turn a request into values, keeping an absent header apart from a malformed one.
 */
#include "webdav/context.hpp"

#include "access/method_rights.hpp"
#include "base/textops.hpp"
#include "webdav/dav_path.hpp"
#include "webdav/xml_writer.hpp"

namespace nimb::webdav {

unsigned linkRuleStatus(const share::Share& share, std::string_view method,
                        const std::string& path) {
    if (method == "DELETE" || method == "MOVE") return share.changeLeadsOut(share::parentOf(path)) ? 403 : 0;
    // What the method does to its target, by the one method table; UNLOCK changes a lock.
    const access::Right right = access::rightNeeded(method);
    // UNLOCK counts as a change whatever right the table gives it. A method that neither reads nor
    // changes its target passes with 0, even where a link leads out.
    const bool changes = right == access::Right::write || method == "UNLOCK";
    if ((right != access::Right::read && !changes) || !share.changeLeadsOut(path)) return 0;
    return changes ? 403 : 404;
}

net::Task<void> sendStatus(net::ResponseWriter& writer, unsigned status) {
    co_await writer.send(status, {});
}

// Both condition and inner go into the XML as they are, so the caller must pass a valid element
// name and content that is already escaped.
net::Task<void> sendCondition(net::ResponseWriter& writer, unsigned status,
                              std::string_view condition, std::string_view inner) {
    std::string body(xmlDeclaration);
    body += "<D:error xmlns:D=\"DAV:\"><D:";
    body += condition;
    if (inner.empty()) {
        body += "/>";
    } else {
        body += ">";
        body += inner;
        body += "</D:";
        body += condition;
        body += ">";
    }
    body += "</D:error>\n";
    writer.setHeader("Content-Type", "application/xml; charset=\"utf-8\"");
    co_await writer.send(status, body);
}

net::Task<void> sendReason(net::ResponseWriter& writer, unsigned status, std::string_view reason) {
    co_await writer.sendError(status, reason);
}

// A parent that is a file is refused like a missing one, and "/" is refused because it has no
// parent. After true the caller must stop, since the response has been sent.
net::Task<bool> refusedForMissingParent(const Dav& dav, const std::string& path) {
    const auto parent = path == "/" ? std::nullopt : dav.share.stat(share::parentOf(path));
    if (parent && parent->isDir) co_return false;
    co_await sendReason(dav.writer, 409, "The parent collection does not exist");
    co_return true;
}

// A header of blanks alone counts as absent. The digits must match exactly, so "01" gives nullopt,
// while "Infinity" is accepted in any case.
std::optional<Depth> parseDepth(std::string_view header, Depth absent) {
    header = trimSpacesAndTabs(header);
    if (header.empty()) return absent;
    if (header == "0") return Depth::zero;
    if (header == "1") return Depth::one;
    if (iequals(header, "infinity")) return Depth::infinity;
    return std::nullopt;
}

net::Task<std::string> readXmlBody(net::Request& request) {
    if (!request.hasBody()) co_return std::string();
    co_return co_await request.readBodyAll(maxXmlBody);
}

}  // namespace nimb::webdav
