/*
 * Serves the embedded assets through the file system interface. open and list both turn the
 * request path into an asset name with assetNameOf and look it up in the asset tables; the disk is
 * asked only for a modification time. Contents and their compressed forms are shared with the file
 * handed out, not made anew for each request.
 */
#include "base/prelude.hpp"

#include "web/asset_filesystem.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <span>
#include <string>

#include "net/httputil.hpp"
#include "web/assets.hpp"

namespace nimb::web {

namespace {

// The asset name of a rooted path below the "asset" folder; "." and ".." never climb
// out of it, and '\\' counts as '/' (the lookup only ever finds names of the tree, so the
// name asked of the disk is always one of those).
std::string assetNameOf(std::string_view path) {
    // The root "/" becomes "asset" without a trailing slash, since a name ending in one would not
    // be found in the tree.
    std::string cleaned = net::cleanRootedPath(path, net::FolderSlash::drop);
    std::string name = cleaned == "/" ? "asset" : "asset" + cleaned;
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// The compressed forms and tag of every asset, made once (a few hundred KB).
std::shared_ptr<const files::StoredCodings> codingsOf(const StoredAsset& stored) {
    // Built on the first call and kept. The keys are views of the stored names, so they rely on
    // the stored table living as long as the map. A coding is filled in only where it is worth
    // serving.
    static const auto all = [] {
        std::map<std::string_view, std::shared_ptr<const files::StoredCodings>> byName;
        const auto copy = [](std::span<const unsigned char> bytes) {
            return std::make_shared<const std::string>(bytes.begin(), bytes.end());
        };
        for (const StoredAsset& asset : storedAssets()) {
            files::StoredCodings codings;
            codings.tag = std::string(asset.tag);
            if (asset.gzipServed) codings.gzip = copy(asset.gzip);
            if (!asset.brotli.empty()) codings.br = copy(asset.brotli);
            byName.emplace(asset.name, std::make_shared<const files::StoredCodings>(codings));
        }
        return byName;
    }();
    // at() throws for an unknown name, so the argument has to come from the stored table.
    return all.at(stored.name);
}

}  // namespace

AssetFileSystem::AssetFileSystem(std::int64_t startTime) : startTime_(startTime) {}

std::int64_t AssetFileSystem::modTimeOf(const std::string& assetName) const {
    struct stat st {};
    // Asked anew on each call, so touching the file on disk changes the time told while the
    // content stays the embedded one.
    if (::stat(assetName.c_str(), &st) == 0) return st.st_mtim.tv_sec;
    return startTime_;
}

std::error_code AssetFileSystem::open(std::string_view path, files::OpenFile& file) const {
    if (path.find('\0') != std::string_view::npos)
        return std::make_error_code(std::errc::no_such_file_or_directory);
    const std::string name = assetNameOf(path);
    if (auto content = sharedAsset(name); content.ok()) {
        // storedAsset cannot be null here: sharedAsset found the same name just before.
        file = files::OpenFile::inMemory(std::move(content.value), modTimeOf(name),
                                         codingsOf(*storedAsset(name)));
        return {};
    }
    if (AssetDir(name).ok()) {
        file = files::OpenFile::memoryFolder(modTimeOf(name));
        return {};
    }
    return std::make_error_code(std::errc::no_such_file_or_directory);
}

std::error_code AssetFileSystem::list(const files::OpenFile& folder, std::string_view path,
                                      std::vector<files::DirEntry>& entries) const {
    if (!folder.info().isDir) return std::make_error_code(std::errc::not_a_directory);
    const std::string name = assetNameOf(path);
    AssetOutcome<std::vector<std::string>> children = AssetDir(name);
    if (!children.ok()) return std::make_error_code(std::errc::no_such_file_or_directory);
    for (std::string& child : children.value) {
        // Only a folder has a listing, so success tells the kind of the child. This must be
        // settled before child is moved from on the next line.
        const bool isDir = AssetDir(name + "/" + child).ok();
        entries.push_back({std::move(child), isDir});
    }
    return {};
}

std::shared_ptr<const files::FileSystem> newAssetFileSystem() {
    return std::make_shared<const AssetFileSystem>(std::time(nullptr));
}

}  // namespace nimb::web
