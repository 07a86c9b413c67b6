#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>

// How preview files are named, and which format each one is written in.
namespace nimb::imagepreview {

// Begins every preview file's name, so that old previews can be found and removed.
inline constexpr std::string_view previewNamePrefix = "NIMBPICTUREPREVUE";
static_assert(previewNamePrefix.size() == 17);

// The extension of the last element of `path`: from its last dot, dot included; empty
// without a dot.
std::string_view extensionOf(std::string_view path);

// The prefix, the lower-case hex MD5 of the path's bytes, and the path's extension as
// written (".JPG" stays upper-case).
std::string PreviewFilename(std::string_view picturePath);

// A name that clearOld treats as a preview's.
bool isPreviewName(std::string_view name);

enum class PreviewFormat { none, jpeg, png, gif, tiff, bmp };

// The format a preview with this extension is written in, compared without regard to case;
// none for an extension that has no writer.
PreviewFormat previewFormatOf(std::string_view extension);

}  // namespace nimb::imagepreview
