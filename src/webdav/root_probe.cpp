/*
 * Answers a PROPFIND on the server root with a fixed multistatus body, joined from string pieces
 * without looking at any share. serverRootPropfind checks the Depth header, reads the request
 * body, then adds one collectionResponse per collection and sends the result with the headers of
 * announceDav.
 */
#include "webdav/root_probe.hpp"

#include "webdav/context.hpp"
#include "webdav/xml_writer.hpp"

namespace nimb::webdav {

namespace {

// `href` goes into the XML unescaped, so it must hold no markup characters.
std::string collectionResponse(std::string_view href) {
    std::string out = "<D:response><D:href>";
    out += href;
    out +=
        "</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype>"
        "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
    return out;
}

}  // namespace

void announceDav(net::ResponseWriter& writer) {
    writer.setHeader("DAV", "1, 2");
    writer.setHeader("MS-Author-Via", "DAV");
}

net::Task<void> serverRootPropfind(net::ResponseWriter& writer, net::Request& request,
                                   const net::Params&) {
    const auto depth = parseDepth(request.header("Depth"), Depth::infinity);
    if (!depth) {
        co_await writer.sendError(400, "Depth must be 0, 1 or infinity");
        co_return;
    }
    co_await readXmlBody(request);  // what is asked does not matter here
    std::string body(xmlDeclaration);
    body += "<D:multistatus xmlns:D=\"DAV:\">\n";
    body += collectionResponse("/");
    // Depth 0 gives the root alone; 1 and infinity give the same two responses, as nothing below
    // "/webdav/" is listed.
    if (*depth != Depth::zero) body += collectionResponse("/webdav/");
    body += "</D:multistatus>\n";
    announceDav(writer);
    writer.setHeader("Content-Type", "application/xml; charset=\"utf-8\"");
    co_await writer.send(207, body);
}

}  // namespace nimb::webdav
