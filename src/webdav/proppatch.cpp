#include <vector>

#include "base/markup_escape.hpp"
#include "net/httputil.hpp"
#include "webdav/dav_path.hpp"
#include "webdav/live_props.hpp"
#include "webdav/lock_check.hpp"
#include "webdav/methods.hpp"
#include "webdav/props.hpp"
#include "webdav/xml_reader.hpp"

namespace nimb::webdav {

namespace {

// The set and remove instructions of a propertyupdate, in document order.
std::optional<std::vector<PropertyStore::Change>> parseUpdate(const std::string& body,
                                                              std::string& error) {
    XmlElement root;
    if (!parseXml(body, root, error)) return std::nullopt;
    if (!root.is(davNamespace, "propertyupdate")) {
        error = "the body is not a DAV:propertyupdate";
        return std::nullopt;
    }
    std::vector<PropertyStore::Change> changes;
    for (const XmlElement& instruction : root.children) {
        const bool set = instruction.is(davNamespace, "set");
        if (!set && !instruction.is(davNamespace, "remove")) continue;
        const XmlElement* prop = instruction.child(davNamespace, "prop");
        if (prop == nullptr) {
            error = "set and remove need a DAV:prop";
            return std::nullopt;
        }
        for (const XmlElement& property : prop->children) {
            PropertyStore::Change change{{property.ns, property.name}, std::nullopt};
            if (set) change.value = innerXml(property);
            changes.push_back(std::move(change));
        }
    }
    return changes;
}

void appendPropstat(std::string& out, const PropName& name, unsigned status,
                    std::string_view condition = {}) {
    out += "<D:propstat><D:prop>";
    appendEmptyElement(out, name);
    out += "</D:prop><D:status>HTTP/1.1 " + std::to_string(status) + " ";
    out += net::statusText(status);
    out += "</D:status>";
    if (!condition.empty()) out += "<D:error><D:" + std::string(condition) + "/></D:error>";
    out += "</D:propstat>";
}

}  // namespace

net::Task<void> davProppatch(Dav& dav) {
    const std::string body = co_await readXmlBody(dav.request);
    std::string error;
    const auto changes = parseUpdate(body, error);
    if (!changes) {
        co_await sendReason(dav.writer, 400, "Malformed PROPPATCH body: " + error);
        co_return;
    }
    const auto info = dav.share.stat(dav.path);
    if (!info) {
        co_await sendReason(dav.writer, 404, "404 page not found");
        co_return;
    }
    const std::vector<Touched> touched{{dav.path, false}};
    const bool allowed = co_await mayChange(dav, touched);
    if (!allowed) co_return;

    // All or nothing: one protected property fails the others with 424.
    bool refused = false;
    for (const auto& change : *changes) refused = refused || isLiveProperty(change.name);
    const bool stored = !refused && dav.properties.apply(dav.path, *changes);
    std::string out(xmlDeclaration);
    out += "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>";
    out += markupEscaped(hrefOf(dav.path, info->isDir));
    out += "</D:href>";
    for (const auto& change : *changes) {
        if (refused && isLiveProperty(change.name))
            appendPropstat(out, change.name, 403, "cannot-modify-protected-property");
        else if (refused)
            appendPropstat(out, change.name, 424);
        else
            appendPropstat(out, change.name, stored ? 200 : 507);
    }
    out += "</D:response></D:multistatus>\n";
    dav.writer.setHeader("Content-Type", "application/xml; charset=\"utf-8\"");
    co_await dav.writer.send(207, out);
}

}  // namespace nimb::webdav
