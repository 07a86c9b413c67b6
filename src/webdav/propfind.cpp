#include <algorithm>
#include <memory>
#include <vector>

#include "base/log.hpp"
#include "net/pool.hpp"
#include "webdav/dav_path.hpp"
#include "webdav/folder_stream.hpp"
#include "webdav/live_props.hpp"
#include "webdav/methods.hpp"
#include "webdav/props.hpp"
#include "webdav/xml_reader.hpp"

namespace nimb::webdav {

namespace {

// Entries read per trip to the blocking pool.
constexpr std::size_t folderBatch = 256;

struct PropRequest {
    enum class Kind { all, names, some } kind = Kind::all;
    std::vector<PropName> names;  // some: the names asked for; all: those to include
};

std::optional<PropRequest> parsePropRequest(const std::string& body, std::string& error) {
    PropRequest request;
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) return request;
    XmlElement root;
    if (!parseXml(body, root, error)) return std::nullopt;
    if (!root.is(davNamespace, "propfind")) {
        error = "the body is not a DAV:propfind";
        return std::nullopt;
    }
    const auto namesOf = [](const XmlElement& prop) {
        std::vector<PropName> names;
        for (const XmlElement& child : prop.children) names.push_back({child.ns, child.name});
        return names;
    };
    if (const XmlElement* prop = root.child(davNamespace, "prop")) {
        request.kind = PropRequest::Kind::some;
        request.names = namesOf(*prop);
    } else if (root.child(davNamespace, "propname")) {
        request.kind = PropRequest::Kind::names;
    } else if (root.child(davNamespace, "allprop")) {
        if (const XmlElement* include = root.child(davNamespace, "include"))
            request.names = namesOf(*include);
    } else {
        error = "a DAV:propfind needs prop, propname or allprop";
        return std::nullopt;
    }
    return request;
}

bool asksForQuota(const PropRequest& request) {
    for (const PropName& name : request.names)
        if (name.ns == davNamespace && name.name.starts_with("quota-")) return true;
    return false;
}

void appendPropstat(std::string& out, std::string_view props, std::string_view status) {
    out += "<D:propstat><D:prop>";
    out += props;
    out += "</D:prop><D:status>HTTP/1.1 ";
    out += status;
    out += "</D:status></D:propstat>";
}

std::string responseFor(const Resource& resource, const PropRequest& request,
                        const std::optional<Quota>& quota) {
    std::string found;
    std::string missing;
    const PropertyStore::Properties dead = propertyStore().get(resource.path);
    const auto appendNamed = [&](const PropName& name) {
        if (appendLiveProperty(found, name, resource, quota)) return;
        if (auto it = dead.find(name); it != dead.end())
            appendElement(found, name, it->second);
        else
            appendEmptyElement(missing, name);
    };
    switch (request.kind) {
        case PropRequest::Kind::some:
            for (const PropName& name : request.names) appendNamed(name);
            break;
        case PropRequest::Kind::all:
            for (const PropName& name : allpropLiveNames())
                appendLiveProperty(found, name, resource, quota);
            for (const auto& [name, value] : dead) appendElement(found, name, value);
            // What allprop already showed is not shown twice.
            for (const PropName& name : request.names)
                if (std::find(allpropLiveNames().begin(), allpropLiveNames().end(), name) ==
                        allpropLiveNames().end() &&
                    !dead.contains(name))
                    appendNamed(name);
            break;
        case PropRequest::Kind::names: {
            std::string ignored;
            for (const PropName& name : allpropLiveNames())
                if (appendLiveProperty(ignored, name, resource, quota))
                    appendEmptyElement(found, name);
            for (const auto& [name, value] : dead) appendEmptyElement(found, name);
            break;
        }
    }
    std::string out = "<D:response><D:href>";
    out += xmlEscaped(hrefOf(resource.path, resource.info.isDir));
    out += "</D:href>";
    if (!found.empty()) appendPropstat(out, found, "200 OK");
    if (!missing.empty()) appendPropstat(out, missing, "404 Not Found");
    if (found.empty() && missing.empty()) appendPropstat(out, {}, "200 OK");
    out += "</D:response>\n";
    return out;
}

// A folder being walked: opened when its turn comes, so only the folders on the current
// path hold a descriptor.
struct Pending {
    std::string path;
    std::string disk;
    std::shared_ptr<FolderStream> stream;
};

struct Batch {
    std::error_code error;
    std::vector<FolderStream::Entry> entries;
    std::shared_ptr<FolderStream> stream;
};

net::Task<Batch> nextBatch(Pending& folder) {
    auto read = [stream = folder.stream, disk = folder.disk]() mutable {
        Batch batch;
        if (!stream) {
            stream = FolderStream::open(disk, batch.error);
            if (!stream) return batch;
        }
        batch.entries = stream->next(folderBatch, batch.error);
        batch.stream = std::move(stream);
        return batch;
    };
    Batch batch = co_await net::blocking(std::move(read));
    folder.stream = batch.stream;
    co_return batch;
}

// The members of the target, in batches; with `infinite`, their members too.
net::Task<void> writeMembers(Dav& dav, const PropRequest& request,
                             const std::optional<Quota>& quota, bool infinite) {
    std::vector<Pending> folders;
    folders.push_back({dav.path, dav.disk, nullptr});
    while (!folders.empty()) {
        Batch batch = co_await nextBatch(folders.back());
        if (batch.error)
            NIMB_LOG_WARN("reading {}: {}", folders.back().disk, batch.error.message());
        if (batch.entries.empty()) {
            folders.pop_back();
            continue;
        }
        const std::string parent = folders.back().path;
        const std::string parentDisk = folders.back().disk;
        std::string out;
        for (FolderStream::Entry& entry : batch.entries) {
            Resource resource{childOf(parent, entry.name), entry.info};
            if (parent == "/" && !dav.visible(resource.path)) continue;
            out += responseFor(resource, request, quota);
            // A linked folder is listed but not entered: links may form loops.
            if (infinite && entry.info.isDir && !entry.link)
                folders.push_back({resource.path, parentDisk + "/" + entry.name, nullptr});
        }
        co_await dav.writer.write(out);
    }
}

}  // namespace

net::Task<void> davPropfind(Dav& dav) {
    const auto depth = parseDepth(dav.request.header("Depth"), Depth::infinity);
    if (!depth) {
        co_await sendReason(dav.writer, 400, "Depth must be 0, 1 or infinity");
        co_return;
    }
    const std::string body = co_await readXmlBody(dav.request);
    std::string error;
    const auto request = parsePropRequest(body, error);
    if (!request) {
        co_await sendReason(dav.writer, 400, "Malformed PROPFIND body: " + error);
        co_return;
    }
    const auto info = statDisk(dav.disk);
    if (!info) {
        co_await sendReason(dav.writer, 404, "404 page not found");
        co_return;
    }
    const std::optional<Quota> quota = asksForQuota(*request) ? readQuota(dav.disk) : std::nullopt;

    dav.writer.setHeader("Content-Type", "application/xml; charset=\"utf-8\"");
    dav.writer.writeHeader(207);
    std::string head(xmlDeclaration);
    head += "<D:multistatus xmlns:D=\"DAV:\">\n";
    head += responseFor({dav.path, *info}, *request, quota);
    co_await dav.writer.write(head);
    co_await dav.writer.flush();  // the first answer leaves at once, however big the folder
    if (*depth != Depth::zero && info->isDir)
        co_await writeMembers(dav, *request, quota, *depth == Depth::infinity);
    static constexpr std::string_view tail = "</D:multistatus>\n";
    co_await dav.writer.write(tail);
    co_await dav.writer.finish();
}

}  // namespace nimb::webdav
