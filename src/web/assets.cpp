/*
 * Looks up, inflates and lists the files built into the program. Lookups by name go through
 * indexOf to a position in the stored list, and contentAt takes the inflated content at that same
 * position. Folders exist only in assetTree, which is derived from the slashes in the stored names
 * and walked by findNode. The inflated contents, the tree and the table are each built on first
 * use and then only read.
 */
#include "base/prelude.hpp"

#include "web/assets.hpp"

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace nimb::web {

namespace {

std::string replaceBackslashes(std::string_view name) {
    std::string slashed(name);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return slashed;
}

std::string notFound(std::string_view name) {
    return "Asset " + std::string(name) + " not found";
}

// An empty error means that content holds the asset; after a failure content is an empty string,
// not null.
struct Inflated {
    std::shared_ptr<const std::string> content;
    std::string error;
};

// Every asset inflated once, on the first use (start-up renders the pages, so before any
// request): about 1 MB kept for the life of the process, and every answer is the same as
// if each were inflated anew.
const std::vector<Inflated>& inflatedAssets() {
    static const std::vector<Inflated> all = [] {
        std::vector<Inflated> inflated;
        for (const StoredAsset& stored : storedAssets()) {
            AssetOutcome<std::string> bytes = inflateAsset(stored.gzip, stored.name);
            // A failed asset is added as well, so that each position here stays the position of
            // the same asset in storedAssets().
            inflated.push_back(
                {std::make_shared<const std::string>(std::move(bytes.value)), bytes.error});
        }
        return inflated;
    }();
    return all;
}

AssetOutcome<std::shared_ptr<const std::string>> contentAt(std::size_t index) {
    // at() throws when the index is outside the stored list. A failure met while inflating is told
    // again on each call, not retried.
    const Inflated& inflated = inflatedAssets().at(index);
    if (!inflated.error.empty()) return {nullptr, inflated.error};
    return {inflated.content, {}};
}

// The index of an asset by its exact name, or none (the stored list is sorted by name).
std::optional<std::size_t> indexOf(std::string_view name) {
    const std::vector<StoredAsset>& all = storedAssets();
    // The binary search gives the first name not less than the wanted one, which may be another
    // asset: with "a" and "c" stored, "b" lands on "c". Hence the comparison that follows.
    auto found = std::lower_bound(
        all.begin(), all.end(), name,
        [](const StoredAsset& stored, std::string_view wanted) { return stored.name < wanted; });
    if (found == all.end() || found->name != name) return std::nullopt;
    return static_cast<std::size_t>(found - all.begin());
}

// Walks down one path segment at a time: "asset/js" finds "asset" in the root, then "js" in that
// node. A trailing or doubled slash asks for a child with an empty name. The result points into
// the static tree and may be a folder or a file.
const bintree* findNode(std::string_view name) {
    const bintree* node = &assetTree();
    if (name.empty()) return node;
    // Must outlive the loop, as rest is a view of it.
    const std::string slashed = replaceBackslashes(name);
    std::string_view rest = slashed;
    while (true) {
        const std::size_t slash = rest.find('/');
        auto child = node->Children.find(rest.substr(0, slash));
        if (child == node->Children.end()) return nullptr;
        node = &child->second;
        if (slash == std::string_view::npos) return node;
        rest.remove_prefix(slash + 1);
    }
}

}  // namespace

AssetOutcome<std::string> inflateAsset(std::span<const unsigned char> stored,
                                       std::string_view name) {
    auto failure = [name](std::string_view cause) {
        return AssetOutcome<std::string>{
            {}, "Read \"" + std::string(name) + "\": " + std::string(cause)};
    };
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return failure("cannot start inflating");
    // The cast only satisfies zlib's interface, which takes a non-const pointer; inflate reads the
    // input and does not write to it.
    stream.next_in = const_cast<unsigned char*>(stored.data());
    stream.avail_in = static_cast<uInt>(stored.size());
    std::string content;
    int status = Z_OK;
    char buffer[16384];
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<unsigned char*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        // Each round starts with an empty buffer, and what is no longer available in it was
        // produced: 40000 bytes arrive as 16384, 16384 and 7232.
        content.append(buffer, sizeof buffer - stream.avail_out);
        if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // the member was cut short
    }
    // zlib sets no message when the input merely ends too soon, hence the fallback text.
    const std::string cause = stream.msg ? stream.msg : "unexpected end of data";
    inflateEnd(&stream);
    // Only Z_STREAM_END means that the member was complete and its checksum matched; whatever was
    // inflated before another status is thrown away.
    if (status != Z_STREAM_END) return failure(cause);
    return {std::move(content), {}};
}

AssetOutcome<AssetRecord> assetRecordAt(std::size_t index) {
    const StoredAsset& stored = storedAssets().at(index);
    AssetOutcome<std::shared_ptr<const std::string>> content = contentAt(index);
    if (!content.ok()) return {{}, content.error};
    // The bytes are copied, so a caller may change its record without touching the shared content.
    AssetRecord record{*content.value, {}};
    record.info.name = std::string(stored.name);
    record.info.size = static_cast<std::int64_t>(record.bytes.size());
    record.info.modTime = stored.modTime;
    return {std::move(record), {}};
}

AssetOutcome<std::string> assetBytesAt(std::size_t index) {
    AssetOutcome<std::shared_ptr<const std::string>> content = contentAt(index);
    if (!content.ok()) return {{}, content.error};
    return {*content.value, {}};
}

AssetOutcome<std::shared_ptr<const std::string>> sharedAsset(std::string_view name) {
    const std::optional<std::size_t> index = indexOf(replaceBackslashes(name));
    if (!index) return {nullptr, notFound(name)};
    AssetOutcome<std::shared_ptr<const std::string>> content = contentAt(*index);
    if (!content.ok())
        return {nullptr, "Asset " + std::string(name) + " can't read by error: " + content.error};
    return content;
}

const StoredAsset* storedAsset(std::string_view name) {
    const std::optional<std::size_t> index = indexOf(replaceBackslashes(name));
    // Points into the static list; the caller does not own it.
    return index ? &storedAssets()[*index] : nullptr;
}

AssetOutcome<std::string> Asset(std::string_view name) {
    AssetOutcome<std::shared_ptr<const std::string>> shared = sharedAsset(name);
    if (!shared.ok()) return {{}, shared.error};
    return {*shared.value, {}};
}

AssetOutcome<std::vector<std::string>> AssetDir(std::string_view name) {
    const bintree* node = findNode(name);
    // A set Func marks a file. A stored asset without an accessor would therefore pass for an
    // empty folder.
    if (node == nullptr || node->Func != nullptr) return {{}, notFound(name)};
    std::vector<std::string> names;
    for (const auto& [child, _] : node->Children) names.push_back(child);
    return {std::move(names), {}};
}

const bintree& assetTree() {
    static const bintree root = [] {
        bintree tree;
        for (const StoredAsset& stored : storedAssets()) {
            bintree* node = &tree;
            std::string_view rest = stored.name;
            for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos;
                 rest.remove_prefix(slash + 1)) {
                // Creates the folder at its first mention and reuses it afterwards:
                // "asset/js/zelk.js" passes through "asset" and "js", and the last segment becomes
                // the file node.
                node = &node->Children[std::string(rest.substr(0, slash))];
            }
            node->Children[std::string(rest)].Func = stored.accessor;
        }
        return tree;
    }();
    return root;
}

const std::map<std::string, AssetAccessor, std::less<>>& assetTable() {
    static const std::map<std::string, AssetAccessor, std::less<>> table = [] {
        std::map<std::string, AssetAccessor, std::less<>> byName;
        for (const StoredAsset& stored : storedAssets())
            byName.emplace(std::string(stored.name), stored.accessor);
        return byName;
    }();
    return table;
}

}  // namespace nimb::web
