#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "async/ahead.hpp"
#include "async/bounded_output.hpp"
#include "base/log.hpp"
#include "base/markup_escape.hpp"
#include "net/pool.hpp"
#include "webdav/dav_path.hpp"
#include "share/folder_stream.hpp"
#include "webdav/live_props.hpp"
#include "webdav/methods.hpp"
#include "webdav/props.hpp"
#include "webdav/xml_reader.hpp"

namespace nimb::webdav {

namespace {

// Entries read per trip to the blocking pool.
constexpr std::size_t folderBatch = 256;

// A property asked for by name, with what it is when it is one of ours.
struct AskedProperty {
    PropName name;
    std::optional<LiveProperty> live;
};

struct PropRequest {
    enum class Kind { all, names, some } kind = Kind::all;
    // some: the properties asked for; all: those to include beyond what allprop shows
    std::vector<AskedProperty> asked;
};

bool inAllprop(const std::optional<LiveProperty>& live) {
    const auto shown = allpropLiveProperties();
    return live && std::find(shown.begin(), shown.end(), *live) != shown.end();
}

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
        std::vector<AskedProperty> asked;
        for (const XmlElement& child : prop.children) {
            PropName name{child.ns, child.name};
            const auto live = liveProperty(name);
            asked.push_back({std::move(name), live});
        }
        return asked;
    };
    if (const XmlElement* prop = root.child(davNamespace, "prop")) {
        request.kind = PropRequest::Kind::some;
        request.asked = namesOf(*prop);
    } else if (root.child(davNamespace, "propname")) {
        request.kind = PropRequest::Kind::names;
    } else if (root.child(davNamespace, "allprop")) {
        if (const XmlElement* include = root.child(davNamespace, "include")) {
            // What allprop already shows is not shown twice.
            request.asked = namesOf(*include);
            std::erase_if(request.asked,
                          [](const AskedProperty& asked) { return inAllprop(asked.live); });
        }
    } else {
        error = "a DAV:propfind needs prop, propname or allprop";
        return std::nullopt;
    }
    return request;
}

bool asksForQuota(const PropRequest& request) {
    for (const AskedProperty& asked : request.asked)
        if (asked.live == LiveProperty::quotaAvailableBytes ||
            asked.live == LiveProperty::quotaUsedBytes)
            return true;
    return false;
}

void appendPropstat(std::string& out, std::string_view props, std::string_view status) {
    out += "<D:propstat><D:prop>";
    out += props;
    out += "</D:prop><D:status>HTTP/1.1 ";
    out += status;
    out += "</D:status></D:propstat>";
}

// Appends one <D:response> per resource. A folder's members go through it by the
// thousand, so what is read once per request is read here once, and the scratch text is
// kept from one resource to the next. Dead property values may be large (a record holds at
// most the store's cap per entry): the text goes out once it passes the output's mark.
class ResponseBuilder {
  public:
    ResponseBuilder(const PropRequest& request, LiveContext context,
                    const PropertyStore& properties, const share::Share& share)
        : request_(request),
          context_(std::move(context)),
          properties_(properties),
          share_(share),
          readsRecords_(request.kind != PropRequest::Kind::some ||
                        std::any_of(request.asked.begin(), request.asked.end(),
                                    [](const AskedProperty& asked) { return !asked.live; })) {}

    // Whether its answers show dead properties or checksums, which are read per resource.
    bool readsRecords() const { return readsRecords_; }

    // `known`: the resource's record when it was read ahead; else it is read here.
    net::Task<void> append(async::BoundedOutput& out, const Resource& resource,
                           std::optional<PropertyRecord>* known = nullptr) {
        std::string& text = out.text();
        missing_.clear();
        foundOpen_ = false;
        text += "<D:response><D:href>";
        scratch_.clear();
        appendHref(scratch_, resource.path, resource.info.isDir);
        appendMarkupEscaped(text, scratch_);
        text += "</D:href>";
        if (known && *known)
            record_ = std::move(**known);
        else
            readRecord(resource);
        const std::vector<PropName> dead = deadNames();
        switch (request_.kind) {
            case PropRequest::Kind::some:
                for (const AskedProperty& asked : request_.asked)
                    if (appendAsked(text, asked, resource) && out.full()) co_await out.drain();
                break;
            case PropRequest::Kind::all:
                for (const LiveProperty live : allpropLiveProperties())
                    appendLive(text, live, resource);
                for (const PropName& name : dead)
                    if (appendDead(text, name) && out.full()) co_await out.drain();
                for (const AskedProperty& asked : request_.asked)
                    if (std::find(dead.begin(), dead.end(), asked.name) == dead.end() &&
                        appendAsked(text, asked, resource) && out.full())
                        co_await out.drain();
                break;
            case PropRequest::Kind::names:
                for (const LiveProperty live : allpropLiveProperties()) {
                    scratch_.clear();
                    if (!appendLiveProperty(scratch_, live, resource, context_)) continue;
                    openFound(text);
                    appendLivePropertyName(text, live);
                }
                for (const PropName& name : dead) {
                    openFound(text);
                    appendEmptyElement(text, name);
                }
                break;
        }
        if (foundOpen_) text += "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>";
        if (!missing_.empty()) appendPropstat(text, missing_, "404 Not Found");
        if (!foundOpen_ && missing_.empty()) appendPropstat(text, {}, "200 OK");
        text += "</D:response>\n";
    }

  private:
    // The 200 propstat opens with its first property.
    void openFound(std::string& text) {
        if (!std::exchange(foundOpen_, true)) text += "<D:propstat><D:prop>";
    }

    bool appendLive(std::string& text, LiveProperty live, const Resource& resource) {
        scratch_.clear();
        if (!appendLiveProperty(scratch_, live, resource, context_)) return false;
        openFound(text);
        text += scratch_;
        return true;
    }

    // The resource's dead properties and checksums, read once, and only when the request
    // may show them: a listing that asks for live properties alone reads nothing more.
    void readRecord(const Resource& resource) {
        record_ = {};
        if (!readsRecords_) return;
        if (const auto disk = share_.diskPath(resource.path))
            record_ = properties_.read(*disk, &resource.info);
    }

    std::vector<PropName> deadNames() const {
        std::vector<PropName> names;
        names.reserve(record_.dead.size() + 1);
        for (const auto& [name, value] : record_.dead) names.push_back(name);
        if (record_.checksums) names.push_back(checksumsProperty);
        return names;
    }

    bool appendDead(std::string& text, const PropName& name) {
        if (record_.checksums && name == checksumsProperty) {
            openFound(text);
            appendElement(text, name, checksumsValue(*record_.checksums));
            return true;
        }
        const auto found = record_.dead.find(name);
        if (found == record_.dead.end()) return false;
        openFound(text);
        appendElement(text, name, found->second);
        return true;
    }

    // True when a dead property's value was added: the text may have to go out.
    bool appendAsked(std::string& text, const AskedProperty& asked, const Resource& resource) {
        if (asked.live && appendLive(text, *asked.live, resource)) return false;
        if (appendDead(text, asked.name)) return true;
        appendEmptyElement(missing_, asked.name);
        return false;
    }

    const PropRequest& request_;
    const LiveContext context_;
    const PropertyStore& properties_;
    const share::Share& share_;
    const bool readsRecords_;
    PropertyRecord record_;
    bool foundOpen_ = false;
    std::string missing_;
    std::string scratch_;
};

// A folder being walked: opened when its turn comes, so only the folders on the current
// path hold a descriptor. While one batch is written out, the next ones are read, two at
// a time: looking up each entry is most of the work, and it runs beside the writing.
// Names are at most NAME_MAX bytes, so what is read ahead stays within a few hundred KiB.
constexpr std::size_t batchesAhead = 2;

// The records of a batch's entries (in their order), read ahead with them; nullopt for
// those left to be read as each is written.
using Records = std::vector<std::optional<PropertyRecord>>;

// Past this many bytes of values in one batch, the rest are left to be read as each is
// written, so that what waits in memory stays small whatever the entries hold.
constexpr std::size_t recordsAheadBytes = 1024 * 1024;

Records readRecords(const PropertyStore& properties, const std::string& folderDisk,
                    const std::vector<share::FolderStream::Entry>& entries) {
    Records records;
    records.reserve(entries.size());
    std::size_t bytes = 0;
    std::string disk;
    for (const share::FolderStream::Entry& entry : entries) {
        if (bytes > recordsAheadBytes) {
            records.emplace_back();
            continue;
        }
        disk.assign(folderDisk);
        if (!disk.ends_with('/')) disk.push_back('/');
        disk += entry.name;
        PropertyRecord record = properties.read(disk, &entry.info);
        for (const auto& [name, value] : record.dead)
            bytes += name.ns.size() + name.name.size() + value.size();
        records.emplace_back(std::move(record));
    }
    return records;
}

struct Batch {
    share::FolderStream::Part part;
    Records records;  // empty when the answers show no records
    std::shared_ptr<share::FolderStream> stream;
};

class Pending {
  public:
    // `properties`: where the entries' records are read ahead from; null when not needed.
    Pending(const share::Share& share, std::string path, const PropertyStore* properties)
        : share_(share), path_(std::move(path)), properties_(properties) {}

    const std::string& path() const { return path_; }
    bool done() const { return ended_ && reading_.empty(); }

    // The next part of the folder; those read ahead of the last come empty, until done().
    net::Task<Batch> take() {
        if (reading_.empty()) readAhead();  // the first: it opens the folder
        async::Ahead<Batch> oldest = std::move(reading_.front());
        reading_.pop_front();
        Batch batch = co_await oldest.take();
        if (batch.part.last) {
            ended_ = true;
        } else if (!ended_) {
            stream_ = batch.stream;
            while (reading_.size() < batchesAhead) readAhead();
        }
        batch.stream.reset();
        co_return batch;
    }

  private:
    void readAhead() {
        auto read = [stream = stream_, &share = share_, path = path_,
                     properties = properties_]() mutable {
            Batch batch;
            if (!stream) {
                stream = share::FolderStream::open(share, path, batch.part.error);
                batch.part.last = !stream;
                if (!stream) return batch;
            }
            batch.part = stream->next(folderBatch);
            if (properties)
                if (const auto disk = share.diskPath(path))
                    batch.records = readRecords(*properties, *disk, batch.part.entries);
            batch.stream = std::move(stream);
            return batch;
        };
        reading_.emplace_back(net::blockingPool(), std::move(read));
    }

    const share::Share& share_;
    std::string path_;
    const PropertyStore* properties_;
    std::shared_ptr<share::FolderStream> stream_;
    std::deque<async::Ahead<Batch>> reading_;
    bool ended_ = false;
};

// The members of the target, in batches; with `infinite`, their members too.
net::Task<void> writeMembers(Dav& dav, ResponseBuilder& responses, bool infinite) {
    const PropertyStore* recordsAhead = responses.readsRecords() ? &dav.properties : nullptr;
    std::vector<Pending> folders;
    folders.emplace_back(dav.share, dav.path, recordsAhead);
    Resource resource;
    async::BoundedOutput out(dav.writer);
    while (!folders.empty()) {
        Pending& folder = folders.back();
        Batch batch = co_await folder.take();
        const share::FolderStream::Part& part = batch.part;
        if (part.error) NIMB_LOG_WARN("reading {}: {}", folder.path(), part.error.message());
        // Copied: the folder goes once done, and pushing its members may move it.
        const std::string parent = folder.path();
        if (folder.done()) folders.pop_back();
        if (part.entries.empty()) continue;
        const share::Share::FolderView view = dav.share.viewOf(dav.user, parent);
        for (std::size_t i = 0; i < part.entries.size(); ++i) {
            const share::FolderStream::Entry& entry = part.entries[i];
            resource.path.assign(parent);
            if (!resource.path.ends_with('/')) resource.path.push_back('/');
            resource.path += entry.name;
            resource.info = entry.info;
            if (!view.shows(entry.name)) continue;
            co_await responses.append(out, resource,
                                      i < batch.records.size() ? &batch.records[i] : nullptr);
            if (out.full()) co_await out.drain();
            // A linked folder is listed but not entered: links may form loops.
            if (infinite && entry.info.isDir && !entry.link)
                folders.emplace_back(dav.share, resource.path, recordsAhead);
        }
    }
    co_await out.drain();
}

// The locks the answer may show: those reaching the resources it lists, and no others.
std::vector<Lock> locksShown(const Dav& dav, Depth depth) {
    switch (depth) {
        case Depth::zero:
            return dav.locks.reaching(dav.path);
        case Depth::one:
            return dav.locks.reachingMembers(dav.path);
        case Depth::infinity:
            break;
    }
    return dav.locks.reaching(dav.path, /*below=*/true);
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
    const auto info = dav.share.stat(dav.path);
    if (!info) {
        co_await sendReason(dav.writer, 404, "404 page not found");
        co_return;
    }
    if (*depth == Depth::infinity && info->isDir && !dav.depthInfinity) {
        co_await sendCondition(dav.writer, 403, "propfind-finite-depth");
        co_return;
    }
    LiveContext context;
    if (asksForQuota(*request)) context.quota = readQuota(dav.disk);
    context.locks = CoveringLocks(locksShown(dav, *depth));
    context.viewer = dav.user;
    ResponseBuilder responses(*request, std::move(context), dav.properties, dav.share);

    dav.writer.setHeader("Content-Type", "application/xml; charset=\"utf-8\"");
    dav.writer.writeHeader(207);
    async::BoundedOutput out(dav.writer);
    out.text() += xmlDeclaration;
    out.text() += "<D:multistatus xmlns:D=\"DAV:\">\n";
    const Resource target{dav.path, *info};
    co_await responses.append(out, target);
    co_await out.drain();
    co_await dav.writer.flush();  // the first answer leaves at once, however big the folder
    if (*depth != Depth::zero && info->isDir)
        co_await writeMembers(dav, responses, *depth == Depth::infinity);
    static constexpr std::string_view tail = "</D:multistatus>\n";
    co_await dav.writer.write(tail);
    co_await dav.writer.finish();
}

}  // namespace nimb::webdav
