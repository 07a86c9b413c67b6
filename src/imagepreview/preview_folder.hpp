#pragma once
#include "base/prelude.hpp"

#include <string>
#include <system_error>

#include "fs/private_folder.hpp"

namespace nimb::imagepreview {

// Others share the system's temporary folder, so a folder of theirs could hold links or
// fake previews: ours is private (see fs/private_folder.hpp).
using fs::preparePrivateFolder;

// The folder of preview files: "nimb-previews-<uid>" in the system's temporary folder
// (TMPDIR, else /tmp), prepared on first use; empty when it was refused.
const std::string& previewFolder();

}  // namespace nimb::imagepreview
