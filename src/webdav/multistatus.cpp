/*
 * Turns the outcome of a tree operation into a response. sentTreeTrouble picks a single status
 * when the whole walk was stopped and otherwise passes individual failures to sendFailures, which
 * builds the XML body in memory and sends it in one piece.
 */
#include "webdav/multistatus.hpp"

#include "base/markup_escape.hpp"
#include "net/httputil.hpp"
#include "webdav/context.hpp"
#include "webdav/dav_path.hpp"
#include "webdav/xml_writer.hpp"

namespace nimb::webdav {

net::Task<void> sendFailures(const Dav& dav, const std::vector<TreeFailure>& failures) {
    net::ResponseWriter& writer = dav.writer;
    std::string body(xmlDeclaration);
    body += "<D:multistatus xmlns:D=\"DAV:\">\n";
    for (const TreeFailure& failure : failures) {
        const unsigned status = share::statusOf(failure.error, share::Act::change);
        body += "<D:response><D:href>";
        // The failure carries a disk path; it is mapped back to the client's path, made an href
        // and then escaped for XML.
        body += markupEscaped(hrefOf(dav.share.clientPathOf(failure.disk), false));
        body += "</D:href><D:status>HTTP/1.1 " + std::to_string(status) + " ";
        body += net::statusText(status);
        body += "</D:status></D:response>\n";
    }
    body += "</D:multistatus>\n";
    writer.setHeader("Content-Type", "application/xml; charset=\"utf-8\"");
    co_await writer.send(207, body);
}

net::Task<bool> sentTreeTrouble(const Dav& dav, const TreeResult& result) {
    net::ResponseWriter& writer = dav.writer;
    // A stop outranks failures: if some were recorded before a shutdown, the client still gets
    // only the 503.
    switch (result.stopped) {
        case TreeStop::shutdown:
            co_await sendReason(writer, 503, "The server is stopping; the work was cut short");
            co_return true;
        case TreeStop::diskFull:
            co_await sendReason(writer, 507, "Too little free space is left on the disk");
            co_return true;
        case TreeStop::none:
            break;
    }
    if (result.failures.empty()) co_return false;
    co_await sendFailures(dav, result.failures);
    // True means a response has gone out, so the caller must not send another.
    co_return true;
}

}  // namespace nimb::webdav
