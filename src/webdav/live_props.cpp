#include "webdav/live_props.hpp"

#include <algorithm>
#include <ctime>

#include <sys/statvfs.h>

#include "files/mime.hpp"
#include "net/httputil.hpp"
#include "webdav/dav_path.hpp"

namespace nimb::webdav {

namespace {

PropName dav(const char* name) {
    return {std::string(davNamespace), name};
}

const std::vector<PropName>& quotaNames() {
    static const std::vector<PropName> names = {dav("quota-available-bytes"),
                                                dav("quota-used-bytes")};
    return names;
}

bool listed(const std::vector<PropName>& names, const PropName& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr std::string_view supportedLocks =
    "<D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype>"
    "</D:lockentry><D:lockentry><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/>"
    "</D:locktype></D:lockentry>";

std::string contentTypeOf(std::string_view path) {
    const std::string_view type = files::contentTypeByExtension(path);
    return type.empty() ? std::string("application/octet-stream") : std::string(type);
}

}  // namespace

bool isLiveProperty(const PropName& name) {
    return listed(allpropLiveNames(), name) || listed(quotaNames(), name);
}

const std::vector<PropName>& allpropLiveNames() {
    static const std::vector<PropName> names = {
        dav("creationdate"),   dav("displayname"),  dav("getcontentlength"),
        dav("getcontenttype"), dav("getetag"),      dav("getlastmodified"),
        dav("lockdiscovery"),  dav("resourcetype"), dav("supportedlock")};
    return names;
}

std::optional<Quota> readQuota(const std::string& disk) {
    struct statvfs st {};
    if (::statvfs(disk.c_str(), &st) != 0) return std::nullopt;
    const std::uint64_t unit = st.f_frsize;
    return Quota{st.f_bavail * unit, (st.f_blocks - st.f_bfree) * unit};
}

bool appendLiveProperty(std::string& out, const PropName& name, const Resource& resource,
                        const std::optional<Quota>& quota) {
    if (name.ns != davNamespace) return false;
    const files::FileInfo& info = resource.info;
    const std::string& local = name.name;
    std::string value;
    if (local == "resourcetype") {
        if (!info.isDir) {
            out += "<D:resourcetype/>";
            return true;
        }
        value = "<D:collection/>";
    } else if (local == "getlastmodified") {
        value = net::httpDate(info.modTime);
    } else if (local == "creationdate") {
        value = rfc3339(info.modTime);
    } else if (local == "displayname") {
        value = xmlEscaped(lastSegment(resource.path));
    } else if (local == "supportedlock") {
        value = supportedLocks;
    } else if (local == "lockdiscovery") {
        for (const Lock& lock : lockTable().reaching(resource.path)) appendActiveLock(value, lock);
    } else if (local == "getcontentlength" && !info.isDir) {
        value = std::to_string(info.size);
    } else if (local == "getcontenttype" && !info.isDir) {
        value = xmlEscaped(contentTypeOf(resource.path));
    } else if (local == "getetag" && !info.isDir) {
        value = xmlEscaped(files::entityTag(info));
    } else if (local == "quota-available-bytes" && info.isDir && quota) {
        value = std::to_string(quota->available);
    } else if (local == "quota-used-bytes" && info.isDir && quota) {
        value = std::to_string(quota->used);
    } else {
        return false;
    }
    appendElement(out, name, value);
    return true;
}

void appendActiveLock(std::string& out, const Lock& lock) {
    out += "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope>";
    out += lock.exclusive ? "<D:exclusive/>" : "<D:shared/>";
    out += "</D:lockscope><D:depth>";
    out += lock.infinite ? "infinity" : "0";
    out += "</D:depth>";
    if (!lock.owner.empty()) out += "<D:owner>" + lock.owner + "</D:owner>";
    out += "<D:timeout>Second-" + std::to_string(lock.secondsLeft()) + "</D:timeout>";
    out += "<D:locktoken><D:href>" + xmlEscaped(lock.token) + "</D:href></D:locktoken>";
    out += "<D:lockroot><D:href>" + xmlEscaped(hrefOf(lock.root, false)) + "</D:href></D:lockroot>";
    out += "</D:activelock>";
}

std::string rfc3339(std::int64_t unixSeconds) {
    const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

}  // namespace nimb::webdav
