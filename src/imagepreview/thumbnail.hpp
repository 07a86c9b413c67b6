#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "imagepreview/preview_name.hpp"

namespace nimb::imagepreview {

// Pictures with more pixels than this are not decoded: memory and time stay bounded
// whatever a picture's header claims.
inline constexpr std::uint64_t maxPicturePixels = 100'000'000;

// The picture at `path` (a JPEG, PNG, GIF, TIFF or BMP, whatever its name says) made
// exactly width x height pixels, shrunk on load where the format allows and resized with
// Lanczos 3, encoded in `format`. nullopt when the file is not a regular file, not one of
// those formats, larger than maxPicturePixels or than the whole decode budget, damaged or
// truncated, or cannot be encoded. Blocks while other decodes hold the memory it needs:
// call it on picture threads only.
std::optional<std::string> encodeThumbnail(const std::string& path, PreviewFormat format, int width,
                                           int height);

}  // namespace nimb::imagepreview
