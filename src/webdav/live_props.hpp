#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/filesystem.hpp"
#include "webdav/locks.hpp"
#include "webdav/xml_writer.hpp"

// The properties the server keeps itself (RFC 4918 section 15, RFC 4331 quotas).
namespace nimb::webdav {

struct Resource {
    std::string path;  // client path
    files::FileInfo info;
};

// Whether a property of that name is one of ours; clients cannot set or remove those.
bool isLiveProperty(const PropName& name);

// The live properties a resource shows for allprop and propname (the quotas only when
// asked by name, as RFC 4331 wants).
const std::vector<PropName>& allpropLiveNames();

// The free and used bytes of the share's file system, read once per request.
struct Quota {
    std::uint64_t available = 0;
    std::uint64_t used = 0;
};
std::optional<Quota> readQuota(const std::string& disk);

// Appends the property's element with its value; false when the resource has none of that
// name (a file has no quota; a folder no length, type or entity tag).
bool appendLiveProperty(std::string& out, const PropName& name, const Resource& resource,
                        const std::optional<Quota>& quota);

// <D:activelock>...</D:activelock> for a lock.
void appendActiveLock(std::string& out, const Lock& lock);

// "2024-05-01T10:00:00Z"
std::string rfc3339(std::int64_t unixSeconds);

}  // namespace nimb::webdav
