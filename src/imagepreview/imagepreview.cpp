/*
 * Finds a picture's preview file or makes it. The file's path follows from the picture's path, so
 * one already there answers without decoding; otherwise the thumbnail is encoded in memory,
 * written to a temporary file in the same folder and committed under its final name. A failure on
 * the way is not reported: the caller still gets the path and learns by reading it whether a
 * preview exists.
 */
#include "imagepreview/imagepreview.hpp"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/fd_io.hpp"
#include "base/unique_fd.hpp"
#include "fs/temp_file.hpp"
#include "imagepreview/thumbnail.hpp"

namespace nimb::imagepreview {

namespace {

// Far above any 30 x 30 picture in any of the formats.
constexpr std::size_t maxPreviewBytes = 1024 * 1024;

// Only ENOENT counts as absent; a name that cannot be examined is not worth a decode. With lstat,
// a dangling link counts as present.
bool mayExist(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

std::string GetPreviewImageIn(const std::string& folder, const std::string& picturePath, int height,
                              int width) {
    std::string previewPath = folder + "/" + PreviewFilename(picturePath);
    if (mayExist(previewPath)) return previewPath;
    const PreviewFormat format = previewFormatOf(extensionOf(picturePath));
    // Width comes first here, height first in this function's own parameters.
    const std::optional<std::string> bytes = encodeThumbnail(picturePath, format, width, height);
    if (!bytes) return previewPath;
    std::error_code ec;
    fs::TempFile file = fs::TempFile::create(folder, ec);
    if (ec || file.write(*bytes)) return previewPath;
    // When the name is taken meanwhile, another request made the same preview.
    (void)file.commit(previewPath);
    return previewPath;
}

std::string previewPathFor(const std::string& picturePath) {
    const std::string& folder = previewFolder();
    return folder.empty() ? std::string() : folder + "/" + PreviewFilename(picturePath);
}

std::string GetPreviewImage(const std::string& picturePath, int height, int width) {
    const std::string& folder = previewFolder();
    if (folder.empty()) return {};
    return GetPreviewImageIn(folder, picturePath, height, width);
}

bool readPreviewFile(const std::string& previewPath, std::string& bytes) {
    if (previewPath.empty()) return false;
    UniqueFd file(::open(previewPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // One byte over the limit tells a file that is too large from one that just fills it.
    if (readUpTo(file.get(), maxPreviewBytes + 1, bytes)) return false;
    return bytes.size() <= maxPreviewBytes;
}

}  // namespace nimb::imagepreview
