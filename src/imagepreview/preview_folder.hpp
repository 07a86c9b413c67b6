#pragma once
#include "base/prelude.hpp"

#include <string>
#include <system_error>

namespace nimb::imagepreview {

// Makes `path` a folder only this user can enter: created 0700 when missing; refused
// (permission_denied) when it is a symbolic link, not a folder, or owned by someone else.
// Our own folder that others may enter is closed to them. Others share the system's
// temporary folder, so a folder of theirs could hold links or fake previews.
std::error_code preparePrivateFolder(const std::string& path);

// The folder of preview files: "nimb-previews-<uid>" in the system's temporary folder
// (TMPDIR, else /tmp), prepared on first use; empty when it was refused.
const std::string& previewFolder();

}  // namespace nimb::imagepreview
