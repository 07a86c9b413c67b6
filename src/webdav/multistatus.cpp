#include "webdav/multistatus.hpp"

#include "net/httputil.hpp"
#include "webdav/context.hpp"
#include "webdav/dav_path.hpp"
#include "webdav/xml_writer.hpp"

namespace nimb::webdav {

net::Task<void> sendFailures(net::ResponseWriter& writer,
                             const std::vector<TreeFailure>& failures) {
    std::string body(xmlDeclaration);
    body += "<D:multistatus xmlns:D=\"DAV:\">\n";
    for (const TreeFailure& failure : failures) {
        const unsigned status = statusOfError(failure.error);
        body += "<D:response><D:href>";
        body += xmlEscaped(hrefOf(pathOfDisk(failure.disk), false));
        body += "</D:href><D:status>HTTP/1.1 " + std::to_string(status) + " ";
        body += net::statusText(status);
        body += "</D:status></D:response>\n";
    }
    body += "</D:multistatus>\n";
    writer.setHeader("Content-Type", "application/xml; charset=\"utf-8\"");
    co_await writer.send(207, body);
}

}  // namespace nimb::webdav
