#include "preview/generator.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <sys/stat.h>

#include "base/test_second.hpp"
#include "fs/dir_entries.hpp"
#include "imagepreview/imagepreview.hpp"

namespace nimb::preview {

namespace {

constexpr int previewSide = 30;

// The full path of a name inside `folder`, joined as the preview endpoint joins a picture's
// path to the shared directory, so that both find the same preview file.
std::string joined(std::string_view folder, std::string_view name) {
    while (folder.ends_with('/')) folder.remove_suffix(1);
    std::string path(folder);
    path.push_back('/');
    path.append(name);
    return path;
}

bool isOlderThan(const struct stat& st, std::chrono::seconds age) {
    return std::time(nullptr) - st.st_mtime > age.count();
}

}  // namespace

GeneratorTimings GeneratorTimings::fromEnvironment() {
    GeneratorTimings timings;
    const auto millisPerSecond = base::secondFromEnvironment("NIMB_PREVIEW_SECOND_MS").count();
    const auto scale = [millisPerSecond](std::chrono::milliseconds standard) {
        return std::chrono::milliseconds(standard.count() / 1000 * millisPerSecond);
    };
    return {scale(timings.beforePass), scale(timings.afterPreview), scale(timings.afterPass)};
}

bool contains(std::string_view text, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

PreviewGenerator::PreviewGenerator(std::string previewFolder, GeneratorTimings timings, Wait wait)
    : previewFolder_(std::move(previewFolder)), timings_(timings), wait_(std::move(wait)) {}

void PreviewGenerator::run(const std::vector<std::string>& directories) {
    while (wait_(timings_.beforePass)) {
        for (const std::string& directory : directories)
            if (!generate(directory)) return;
        clearOld();
        if (!wait_(timings_.afterPass)) return;
    }
}

bool PreviewGenerator::generate(const std::string& directory) {
    return generateBelow(directory);
}

bool PreviewGenerator::generateBelow(const std::string& folder) {
    if (!wait_(std::chrono::milliseconds::zero())) return false;  // a big tree ends promptly too
    std::vector<fs::DirEntryStat> entries;
    if (fs::readDirEntries(folder, entries)) return true;  // unreadable: skipped
    for (const fs::DirEntryStat& entry : entries) {
        const std::string path = joined(folder, entry.name);
        // Entries are described as they are (a link to a folder is no folder), so the walk
        // never follows a link.
        const bool goOn = entry.isDir ? generateBelow(path) : visitFile(path);
        if (!goOn) return false;
    }
    return true;
}

bool PreviewGenerator::visitFile(const std::string& path) {
    if (!contains(imagepreview::extensionOf(path), coveredExtensions)) return true;
    // Only pictures themselves: what a link leads to is made when someone asks for it and
    // the link policy allows it.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    const std::string previewPath = joined(previewFolder_, imagepreview::PreviewFilename(path));
    if (::lstat(previewPath.c_str(), &st) == 0 || errno != ENOENT) return true;
    imagepreview::GetPreviewImageIn(previewFolder_, path, previewSide, previewSide);
    return wait_(timings_.afterPreview);
}

void PreviewGenerator::clearOld() {
    std::vector<fs::DirEntryStat> entries;
    if (fs::readDirEntries(previewFolder_, entries)) return;
    for (const fs::DirEntryStat& entry : entries) {
        if (!imagepreview::isPreviewName(entry.name)) continue;
        const std::string path = joined(previewFolder_, entry.name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && isOlderThan(st, maxPreviewAge))
            (void)std::remove(path.c_str());  // a folder that is not empty stays
    }
}

PreviewGeneratorDeamon::PreviewGeneratorDeamon(std::vector<std::string> directories,
                                               GeneratorTimings timings) {
    const std::string& folder = imagepreview::previewFolder();
    if (folder.empty()) return;  // no folder of ours to keep previews in
    thread_ = std::thread([this, folder, timings, directories = std::move(directories)] {
        PreviewGenerator generator(
            folder, timings, [this](std::chrono::milliseconds d) { return waitUnlessStopped(d); });
        generator.run(directories);
    });
}

PreviewGeneratorDeamon::~PreviewGeneratorDeamon() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopRequested_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool PreviewGeneratorDeamon::waitUnlessStopped(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !stopRequested_.wait_for(lock, duration, [this] { return stopping_; });
}

}  // namespace nimb::preview
