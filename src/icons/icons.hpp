#pragma once
#include "base/prelude.hpp"

#include <span>
#include <string>
#include <string_view>

namespace nimb::icons {

// The icon reference of a listing entry: the folder icon, a file-type icon by extension,
// or the preview address of a picture when previews are on. Pure; never fails.
std::string GetFileIcon(std::string_view entryPath, bool isDirectory,
                        std::string_view sharedDirectory, bool previewEnabled);

// The same, appended to `out`: the listing writes thousands of them into one document.
void appendFileIcon(std::string& out, std::string_view entryPath, bool isDirectory,
                    std::string_view sharedDirectory, bool previewEnabled);

// One row of the extension table.
struct ExtensionIcon {
    std::string_view extension;  // lower case, with its leading dot
    std::string_view icon;       // asset path of the icon
    bool preview;                // a picture that gets its preview address when previews are on
};

// The whole table, sorted by extension, one row per extension.
std::span<const ExtensionIcon> extensionTable();

}  // namespace nimb::icons
