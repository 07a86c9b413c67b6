#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "webdav/xml_writer.hpp"

// Properties through which clients set a file's modification time with PROPPATCH: the
// Windows redirector's Win32LastModifiedTime and DAV:getlastmodified (HTTP dates), and the
// DAV:lastmodified of sync clients (Unix seconds). Their value becomes the time itself and
// is not kept as a property.
namespace nimb::webdav {

bool setsModTime(const PropName& name);

// The Unix seconds a value of such a property names; nullopt when it names none.
std::optional<std::int64_t> modTimeFrom(const PropName& name, std::string_view value);

}  // namespace nimb::webdav
