/*
 * Answers PROPPATCH. The body becomes a list of changes in document order, the target must exist
 * and mayChange must allow the request, and then a PatchPlan takes the changes and notes which
 * time values it cannot read. Only when no change is refused does the plan run, as an edit inside
 * the property store's update, so that the record and the file's modification time are handled as
 * one step. Each change then gets its own propstat in a single 207 answer.
 */
#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/markup_escape.hpp"
#include "net/httputil.hpp"
#include "webdav/dav_path.hpp"
#include "webdav/live_props.hpp"
#include "webdav/lock_check.hpp"
#include "webdav/methods.hpp"
#include "webdav/props.hpp"
#include "webdav/time_props.hpp"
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
    // Order is kept because apply walks the list the same way: a set followed by a remove of the
    // same name leaves the property gone, the reverse leaves it set.
    for (const XmlElement& instruction : root.children) {
        const bool set = instruction.is(davNamespace, "set");
        if (!set && !instruction.is(davNamespace, "remove")) continue;
        const XmlElement* prop = instruction.child(davNamespace, "prop");
        if (prop == nullptr) {
            error = "set and remove need a DAV:prop";
            return std::nullopt;
        }
        for (const XmlElement& property : prop->children) {
            // No value means remove. A set of an empty element still carries a value, the empty
            // text, so the two stay distinct.
            PropertyStore::Change change{{property.ns, property.name}, std::nullopt};
            if (set) change.value = innerXml(property);
            changes.push_back(std::move(change));
        }
    }
    return changes;
}

// The condition is written as an element with the D prefix, which the multistatus root in
// davProppatch declares; without a condition there is no error element.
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

// What a PROPPATCH does to its entry, all of it or none: its dead properties change, and a
// time property sets the modification time. Checksums that held before a time we set still
// hold after it, so they are stamped anew.
class PatchPlan {
  public:
    // The list is held by reference and must outlive the plan. When several time properties are
    // set, the last readable one wins; a remove has no value and so sets no time.
    explicit PatchPlan(const std::vector<PropertyStore::Change>& changes) : changes_(changes) {
        for (const auto& change : changes) {
            if (!setsModTime(change.name) || !change.value) continue;
            const auto time = modTimeFrom(change.name, *change.value);
            if (time)
                modTime_ = time;
            else
                badTimes_.push_back(change.name);
        }
    }

    // A property of ours that no client may set, or a time that names none: either fails the
    // whole request.
    static bool isProtected(const PropName& name) {
        // Checksums are named apart because they live in their own field of the record, not among
        // the dead properties that a client's value would go into.
        return (isLiveProperty(name) && !setsModTime(name)) || name == checksumsProperty;
    }
    bool badTime(const PropName& name) const {
        return std::find(badTimes_.begin(), badTimes_.end(), name) != badTimes_.end();
    }
    bool hasBadTime() const { return !badTimes_.empty(); }

    std::error_code apply(PropertyStore& store, const std::string& disk) {
        struct stat before {};
        // The old time is read before anything changes, since it is what a later failure puts
        // back. Without it the edit below refuses to set a new one.
        const bool timed = modTime_ && ::stat(disk.c_str(), &before) == 0;
        bool timeSet = false;
        const PropertyStore::Edit edit = [&](PropertyRecord& record) -> std::error_code {
            for (const auto& change : changes_) {
                // A time property acts on the file itself and is not kept as a dead property.
                if (setsModTime(change.name)) continue;
                if (change.value)
                    record.dead[change.name] = *change.value;
                else
                    record.dead.erase(change.name);
            }
            // The size is checked before the file's time is touched, so a record that is too large
            // fails with nothing to undo.
            if (!store.fits(record)) return std::make_error_code(std::errc::file_too_large);
            if (!modTime_) return {};
            if (!timed || !setModTime(disk, timespec{static_cast<time_t>(*modTime_), 0}))
                return {errno ? errno : ENOENT, std::generic_category()};
            timeSet = true;
            // The stamp must be taken after the time is set. If checksums were stamped at second
            // 100 and the request sets 200, keeping the old stamp would make the next read see 200
            // against 100 and drop them.
            struct stat after {};
            if (record.checksums && ::stat(disk.c_str(), &after) == 0)
                record.checksums->stamp = stampOf(fs::infoOf(after));
            return {};
        };
        const std::error_code error = store.update(disk, edit);
        // The store writes the record after the edit has returned, so the write can still fail
        // once the new time is on the file. timeSet tells that case from a failure before the time
        // was changed.
        if (error && timeSet) setModTime(disk, before.st_mtim);  // nothing changes on a failure
        return error;
    }

  private:
    static bool setModTime(const std::string& disk, timespec time) {
        // The first slot is the access time, left as it is; only the modification time in the
        // second slot changes.
        const timespec times[2] = {{0, UTIME_OMIT}, time};
        return ::utimensat(AT_FDCWD, disk.c_str(), times, 0) == 0;
    }

    const std::vector<PropertyStore::Change>& changes_;
    std::optional<std::int64_t> modTime_;
    std::vector<PropName> badTimes_;
};

unsigned storeStatus(const std::error_code& error) {
    if (!error) return 200;
    // A record over the store's limit and a full disk both mean there is no room for the
    // properties, which WebDAV answers with 507.
    if (error == std::errc::file_too_large || error == std::errc::no_space_on_device) return 507;
    return share::statusOf(error, share::Act::change);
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

    // All or nothing: one protected property fails the others with 424, and so does a time
    // that names no time (409).
    PatchPlan plan(*changes);
    bool refused = plan.hasBadTime();
    for (const auto& change : *changes) refused = refused || PatchPlan::isProtected(change.name);
    // When anything is refused the plan is not run at all. The 0 is then never sent, because each
    // change falls into one of the three refused branches below.
    const unsigned stored = refused ? 0 : storeStatus(plan.apply(dav.properties, dav.disk));
    std::string out(xmlDeclaration);
    out += "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>";
    out += markupEscaped(hrefOf(dav.path, info->isDir));
    out += "</D:href>";
    // Setting the checksums property beside an ordinary one gives 403 for the first and 424 for
    // the second. If nothing is refused, all changes share the one stored status, as they were
    // written together.
    for (const auto& change : *changes) {
        if (refused && PatchPlan::isProtected(change.name))
            appendPropstat(out, change.name, 403, "cannot-modify-protected-property");
        else if (refused && plan.badTime(change.name))
            appendPropstat(out, change.name, 409);
        else if (refused)
            appendPropstat(out, change.name, 424);
        else
            appendPropstat(out, change.name, stored);
    }
    out += "</D:response></D:multistatus>\n";
    dav.writer.setHeader("Content-Type", "application/xml; charset=\"utf-8\"");
    co_await dav.writer.send(207, out);
}

}  // namespace nimb::webdav
