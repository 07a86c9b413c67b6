/*
 * Writes live properties as XML elements onto the end of a string the caller owns. A single name
 * table serves both directions, from a property's name to its enumerator and back to the tag.
 * appendLiveProperty puts down the opening tag, lets appendValue add the content, and then closes
 * the element or cuts the string back when there is no value. The tags use the prefix D without
 * declaring it, so an enclosing element has to bind it to DAV:. No state is kept between calls:
 * locks, quota and viewer arrive in LiveContext.
 */
#include "webdav/live_props.hpp"

#include <array>
#include <charconv>
#include <string_view>

#include <sys/statvfs.h>

#include "base/civil_time.hpp"
#include "base/markup_escape.hpp"
#include "files/mime.hpp"
#include "webdav/dav_path.hpp"

namespace nimb::webdav {

namespace {

// Indexed by LiveProperty.
constexpr std::array<std::string_view, 11> localNames = {
    "creationdate",  "displayname",           "getcontentlength", "getcontenttype",
    "getetag",       "getlastmodified",       "lockdiscovery",    "resourcetype",
    "supportedlock", "quota-available-bytes", "quota-used-bytes"};

// Static storage matters here: allpropLiveProperties hands out a span over this array.
constexpr std::array<LiveProperty, 9> allprop = {
    LiveProperty::creationdate,   LiveProperty::displayname,  LiveProperty::getcontentlength,
    LiveProperty::getcontenttype, LiveProperty::getetag,      LiveProperty::getlastmodified,
    LiveProperty::lockdiscovery,  LiveProperty::resourcetype, LiveProperty::supportedlock};

constexpr std::string_view supportedLocks =
    "<D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype>"
    "</D:lockentry><D:lockentry><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/>"
    "</D:locktype></D:lockentry>";

std::string_view localName(LiveProperty property) {
    // Relies on the table and the enumeration having the same order: quotaAvailableBytes has the
    // value 9, and localNames[9] is "quota-available-bytes". A new enumerator needs its name at
    // the same position.
    return localNames[static_cast<std::size_t>(property)];
}

void appendNumber(std::string& out, std::uint64_t value) {
    // The largest 64-bit number has 20 digits, so the conversion cannot run out of room and its
    // error code needs no look. to_chars writes no terminating zero, hence the append by length.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void openElement(std::string& out, LiveProperty property) {
    out += "<D:";
    out += localName(property);
    out.push_back('>');
}

void closeElement(std::string& out, LiveProperty property) {
    out += "</D:";
    out += localName(property);
    out.push_back('>');
}

// The value alone; false when the resource has no such property.
bool appendValue(std::string& out, LiveProperty property, const Resource& resource,
                 const LiveContext& context) {
    const fs::FileInfo& info = resource.info;
    switch (property) {
        case LiveProperty::creationdate:
            appendRfc3339(out, info.modTime);  // the file system keeps no birth time we trust
            return true;
        case LiveProperty::displayname:
            appendMarkupEscaped(out, lastSegment(resource.path));
            return true;
        case LiveProperty::getlastmodified:
            appendHttpDate(out, info.modTime);
            return true;
        case LiveProperty::lockdiscovery:
            // With no covering lock the value stays empty, but the property still exists, so the
            // result is true.
            for (const Lock* lock : context.locks.covering(resource.path))
                appendActiveLock(out, *lock, lock->account == context.viewer);
            return true;
        case LiveProperty::resourcetype:
            if (info.isDir) out += "<D:collection/>";
            return true;  // a file's is empty: <D:resourcetype/>
        case LiveProperty::supportedlock:
            out += supportedLocks;
            return true;
        case LiveProperty::getcontentlength:
            if (info.isDir) return false;
            appendNumber(out, info.size);
            return true;
        case LiveProperty::getcontenttype: {
            if (info.isDir) return false;
            // An extension without a known type gives an empty view; the generic binary type then
            // stands in, so a file always has this property.
            const std::string_view type = files::contentTypeByExtension(resource.path);
            appendMarkupEscaped(out, type.empty() ? "application/octet-stream" : type);
            return true;
        }
        case LiveProperty::getetag:
            if (info.isDir) return false;
            files::appendEntityTag(out, info);  // hex digits and quotes: nothing to escape
            return true;
        case LiveProperty::quotaAvailableBytes:
            // The quota is missing unless the caller filled it in, and then even a folder reports
            // no such property.
            if (!info.isDir || !context.quota) return false;
            appendNumber(out, context.quota->available);
            return true;
        case LiveProperty::quotaUsedBytes:
            if (!info.isDir || !context.quota) return false;
            appendNumber(out, context.quota->used);
            return true;
    }
    // Reached only by a value outside the enumeration, since each enumerator returns in its case.
    return false;
}

}  // namespace

std::optional<LiveProperty> liveProperty(const PropName& name) {
    // The same local name in another namespace is a different property, one that clients may set.
    if (name.ns != davNamespace) return std::nullopt;
    // The index found is the enumerator's value: "getetag" sits at index 4 and becomes
    // LiveProperty::getetag.
    for (std::size_t i = 0; i < localNames.size(); ++i)
        if (localNames[i] == name.name) return static_cast<LiveProperty>(i);
    return std::nullopt;
}

std::span<const LiveProperty> allpropLiveProperties() {
    return allprop;
}

std::optional<Quota> readQuota(const std::string& disk) {
    // The word struct is needed because statvfs also names the function called below.
    struct statvfs st {};
    if (::statvfs(disk.c_str(), &st) != 0) return std::nullopt;
    // Block counts are in units of f_frsize, and the 64-bit type keeps the products wide. With a
    // unit of 4096, 1000 blocks, 300 free and 250 of those open to ordinary users, available is
    // 1024000 and used is 2867200. The two need not add up to the whole size, as reserved blocks
    // are in neither.
    const std::uint64_t unit = st.f_frsize;
    return Quota{st.f_bavail * unit, (st.f_blocks - st.f_bfree) * unit};
}

bool appendLiveProperty(std::string& out, LiveProperty property, const Resource& resource,
                        const LiveContext& context) {
    // Remembered so that a property without a value leaves no trace: resize(start) takes the
    // opening tag away again.
    const std::size_t start = out.size();
    openElement(out, property);
    const std::size_t valueStart = out.size();
    if (!appendValue(out, property, resource, context)) {
        out.resize(start);
        return false;
    }
    // A file's resourcetype has no content, so the opening tag is replaced by the self-closing
    // form. Other empty values, such as lockdiscovery without locks, keep their pair of tags.
    if (out.size() == valueStart && property == LiveProperty::resourcetype) {
        out.resize(start);
        appendLivePropertyName(out, property);
        return true;
    }
    closeElement(out, property);
    return true;
}

void appendLivePropertyName(std::string& out, LiveProperty property) {
    out += "<D:";
    out += localName(property);
    out += "/>";
}

void appendActiveLock(std::string& out, const Lock& lock, bool withToken) {
    out += "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope>";
    out += lock.exclusive ? "<D:exclusive/>" : "<D:shared/>";
    out += "</D:lockscope><D:depth>";
    out += lock.infinite ? "infinity" : "0";
    out += "</D:depth>";
    if (!lock.owner.empty()) {
        out += "<D:owner>";
        // Goes in unescaped because the field holds XML; escaping would turn its elements into
        // plain text.
        out += lock.owner;
        out += "</D:owner>";
    }
    out += "<D:timeout>Second-";
    appendNumber(out, lock.secondsLeft());
    out += "</D:timeout>";
    if (withToken) {
        out += "<D:locktoken><D:href>";
        appendMarkupEscaped(out, lock.token);
        out += "</D:href></D:locktoken>";
    }
    out += "<D:lockroot><D:href>";
    // For a lock of infinite depth this may be a folder above the resource being described.
    appendMarkupEscaped(out, hrefOf(lock.root, false));
    out += "</D:href></D:lockroot></D:activelock>";
}

}  // namespace nimb::webdav
