#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <memory>

#include "files/filesystem.hpp"

namespace nimb::web {

// The embedded assets as a read-only file system for the static file server: "/js/zelk.js"
// is the asset "asset/js/zelk.js". A file's Last-Modified is that of the file of the same
// name (asset/js/zelk.js) under the working directory when there is one, else the time the
// file system was made (at start-up); folders are told the same way.
class AssetFileSystem final : public files::FileSystem {
  public:
    explicit AssetFileSystem(std::int64_t startTime);
    std::error_code open(std::string_view path, files::OpenFile& file) const override;
    std::error_code list(const files::OpenFile& folder, std::string_view path,
                         std::vector<files::DirEntry>& entries) const override;
    bool ownContent() const override { return true; }

  private:
    std::int64_t modTimeOf(const std::string& assetName) const;

    std::int64_t startTime_;
};

std::shared_ptr<const files::FileSystem> newAssetFileSystem();

}  // namespace nimb::web
