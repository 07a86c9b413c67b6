#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "webdav/xml_writer.hpp"

// What we keep with one file or folder beyond its content: the dead properties clients set
// with PROPPATCH, and the checksums of content written through us. One record per entry,
// kept as bytes (an extended attribute or a sidecar file).
namespace nimb::webdav {

// The size and modification time of a file's content when its checksums were taken:
// when either differs now, the file was changed behind our back and the checksums are void.
struct ContentStamp {
    std::uint64_t size = 0;
    std::int64_t modSeconds = 0;
    std::int64_t modNanos = 0;
    bool operator==(const ContentStamp&) const = default;
};

struct Checksums {
    std::string sha1;  // lower-case hex
    std::string md5;
    ContentStamp stamp;
    bool operator==(const Checksums&) const = default;
};

struct PropertyRecord {
    std::map<PropName, std::string> dead;  // name -> value as inner XML
    std::optional<Checksums> checksums;

    bool empty() const { return dead.empty() && !checksums; }
    bool operator==(const PropertyRecord&) const = default;
};

// The record as bytes and back; decode answers nullopt for bytes that are not a record of
// ours (damaged or written by something else).
std::string encodeRecord(const PropertyRecord& record);
std::optional<PropertyRecord> decodeRecord(std::string_view bytes);

// oc:checksums, where sync clients look for a file's checksums.
inline const PropName checksumsProperty{"http://owncloud.org/ns", "checksums"};
// Its value: <checksum>SHA1:... MD5:...</checksum> in the same namespace.
std::string checksumsValue(const Checksums& checksums);

}  // namespace nimb::webdav
