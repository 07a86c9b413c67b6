#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "base/unique_fd.hpp"
#include "fs/file_info.hpp"
#include "webdav/prop_record.hpp"
#include "webdav/sidecar.hpp"

// Where each entry's PropertyRecord lives: with the entry itself, in one extended attribute
// of the user namespace, so that it follows every rename (ours and anyone's) and goes with
// the entry; in the sidecar when it is too big for one attribute or the file system keeps
// no user attributes. The attribute, when present, is the record. Safe for concurrent use;
// changes are made one at a time.
namespace nimb::webdav {

struct PropertyLimits {
    // One entry's record, encoded: what one PROPPATCH body may carry.
    std::size_t perEntry = 1024 * 1024;
    std::size_t sidecarTotal = 256 * 1024 * 1024;  // all the sidecar holds
    bool attributes = true;  // false: the sidecar only (file systems without them)
};

class PropertyStore {
  public:
    using Limits = PropertyLimits;

    struct Change {
        PropName name;
        std::optional<std::string> value;  // nullopt removes
    };

    // `sidecarFolder` may be invalid: then what does not fit in an attribute is refused.
    explicit PropertyStore(UniqueFd sidecarFolder = {}, Limits limits = {});

    const Limits& limits() const { return limits_; }
    bool fits(const PropertyRecord& record) const;

    // The record of the entry at `disk` (a link itself, never what it leads to); empty when
    // it has none. Checksums taken of other content than the file holds now are left out;
    // `now` is what stat says of it, when the caller knows.
    PropertyRecord read(const std::string& disk, const fs::FileInfo* now = nullptr) const;
    // Edits the entry's record in `edit`, which may refuse (its error is returned and
    // nothing is kept); errc::file_too_large when the result exceeds perEntry, and
    // no_space_on_device when the sidecar it needs is full.
    using Edit = std::function<std::error_code(PropertyRecord&)>;
    std::error_code update(const std::string& disk, const Edit& edit);
    // Gives the open file `fd`, not yet named, `record`.
    std::error_code writeTo(int fd, const PropertyRecord& record);
    // After `to` was made a copy of `from` (or `from` moved to another file system as `to`):
    // `to` gets the record of `from`, its checksums only when they held for `from`.
    void copy(const std::string& from, const std::string& to);
    // The entry is gone: what the sidecar kept for it goes.
    void forget(const EntryIdentity& entry);
    void forget(const struct stat& removed);
    bool sidecarEmpty() const { return sidecar_.empty(); }

  private:
    struct Place;
    std::optional<std::string> readBytes(const Place& place) const;
    std::error_code write(const Place& place, const PropertyRecord& record);

    const Limits limits_;
    Sidecar sidecar_;
    std::mutex writing_;
};

// For a walk that removes entries: what the sidecar kept for each goes with it.
inline std::function<void(const struct stat&)> propertiesGoWith(PropertyStore& store) {
    return [&store](const struct stat& removed) { store.forget(removed); };
}

// The stamp of the content `info` describes.
ContentStamp stampOf(const fs::FileInfo& info);

}  // namespace nimb::webdav
