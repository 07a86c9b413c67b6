#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The web interface's files, built into the program (asset/ and the npm libraries), each
// under its asset name ("asset/js/zelk.js").
namespace nimb::web {

// A value, or the text of why there is none.
template <class T>
struct AssetOutcome {
    T value{};
    std::string error;
    bool ok() const { return error.empty(); }
};

struct AssetFileInfo {
    std::string name;
    std::int64_t size = 0;
    std::uint32_t mode = 0666;
    std::int64_t modTime = 0;  // Unix seconds: the source file's time when the program was built
    bool isDir() const { return false; }
};

struct AssetRecord {
    std::string bytes;
    AssetFileInfo info;
};

using AssetAccessor = AssetOutcome<AssetRecord> (*)();

// One embedded file as the build wrote it: a gzip member, and a brotli form where that is
// smaller still.
struct StoredAsset {
    std::string_view name;
    std::span<const unsigned char> gzip;
    std::int64_t modTime = 0;
    AssetAccessor accessor = nullptr;
    std::string_view tag;                   // from a hash of the content
    bool gzipServed = false;                // the member is smaller than the content
    std::span<const unsigned char> brotli;  // empty when it would not be the smallest
};

// All of them, sorted by name (the generated source defines this).
const std::vector<StoredAsset>& storedAssets();

// The stored asset of that exact name ('\\' counting as '/'), or null.
const StoredAsset* storedAsset(std::string_view name);

// The content of one gzip member; the error reads "Read \"name\": cause".
AssetOutcome<std::string> inflateAsset(std::span<const unsigned char> stored,
                                       std::string_view name);

// The accessors behind the generated per-asset functions.
AssetOutcome<AssetRecord> assetRecordAt(std::size_t index);
AssetOutcome<std::string> assetBytesAt(std::size_t index);

// The content of an asset, shared rather than copied: each asset is inflated once, when
// first asked for, and kept. A '\\' in the name counts as '/'. Errors: "Asset NAME not
// found", "Asset NAME can't read by error: CAUSE".
AssetOutcome<std::shared_ptr<const std::string>> sharedAsset(std::string_view name);

// The content of an asset, as a copy of its own.
AssetOutcome<std::string> Asset(std::string_view name);

// The names of a folder's children, in no particular order; "" is the root (its one child
// is "asset"). Errors: "Asset NAME not found" for a missing folder and for a file.
AssetOutcome<std::vector<std::string>> AssetDir(std::string_view name);

// The asset tree: a folder node has children, a file node its accessor.
struct bintree {
    AssetAccessor Func = nullptr;
    std::map<std::string, bintree, std::less<>> Children;
};
const bintree& assetTree();

// Asset name to accessor.
const std::map<std::string, AssetAccessor, std::less<>>& assetTable();

}  // namespace nimb::web
