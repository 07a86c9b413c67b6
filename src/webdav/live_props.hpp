#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/filesystem.hpp"
#include "webdav/locks.hpp"
#include "webdav/xml_writer.hpp"

// The properties the server keeps itself (RFC 4918 section 15, RFC 4331 quotas).
namespace nimb::webdav {

struct Resource {
    std::string path;  // client path
    fs::FileInfo info;
};

enum class LiveProperty : std::uint8_t {
    creationdate,
    displayname,
    getcontentlength,
    getcontenttype,
    getetag,
    getlastmodified,
    lockdiscovery,
    resourcetype,
    supportedlock,
    quotaAvailableBytes,
    quotaUsedBytes,
};

// Which of ours a property of that name is; nullopt for one clients may set or remove.
std::optional<LiveProperty> liveProperty(const PropName& name);
inline bool isLiveProperty(const PropName& name) {
    return liveProperty(name).has_value();
}

// Those a resource shows for allprop and propname (the quotas only when asked by name, as
// RFC 4331 wants).
std::span<const LiveProperty> allpropLiveProperties();

// The free and used bytes of the share's file system, read once per request.
struct Quota {
    std::uint64_t available = 0;
    std::uint64_t used = 0;
};
std::optional<Quota> readQuota(const std::string& disk);

// What the properties of one request's resources are made from, read once per request
// rather than once per resource.
struct LiveContext {
    std::optional<Quota> quota;  // only when a quota is asked for
    // Every lock that reaches the request's target or anything below it.
    CoveringLocks locks;
    // The caller: only the tokens of its own locks are shown.
    std::string viewer;
};

// Appends the property's element with its value; false when the resource has none of that
// name (a file has no quota; a folder no length, type or entity tag).
bool appendLiveProperty(std::string& out, LiveProperty property, const Resource& resource,
                        const LiveContext& context);
// <D:name/> for a live property.
void appendLivePropertyName(std::string& out, LiveProperty property);

// <D:activelock>...</D:activelock> for a lock; without the token for anyone but its account
// (RFC 4918 section 6.4: the token is the owner's proof).
void appendActiveLock(std::string& out, const Lock& lock, bool withToken);

}  // namespace nimb::webdav
