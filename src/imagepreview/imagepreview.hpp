#pragma once
#include "base/prelude.hpp"

#include <string>

#include "imagepreview/preview_folder.hpp"
#include "imagepreview/preview_name.hpp"

namespace nimb::imagepreview {

// The path of the picture's preview in `folder`, making the preview first when no file
// exists there (a preview once made is kept, whatever its age). The file exists afterwards
// only when it could be made: the picture decodes, is not too large, and its extension has
// a writer. It becomes visible complete, under its name, or not at all.
std::string GetPreviewImageIn(const std::string& folder, const std::string& picturePath, int height,
                              int width);

// Where the picture's preview is or would be in the preview folder; empty when that folder
// was refused.
std::string previewPathFor(const std::string& picturePath);

// GetPreviewImageIn the preview folder; empty when that folder was refused.
std::string GetPreviewImage(const std::string& picturePath, int height, int width);

// Reads a preview file (never through a link) into `bytes`; false when there is none.
bool readPreviewFile(const std::string& previewPath, std::string& bytes);

}  // namespace nimb::imagepreview
