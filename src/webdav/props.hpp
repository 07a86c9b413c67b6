#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webdav/xml_writer.hpp"

// Dead properties (those clients set with PROPPATCH), kept in memory by client path for as
// long as the process runs. DELETE drops a resource's properties with it, MOVE carries
// them, COPY copies them. Safe for concurrent use.
namespace nimb::webdav {

class PropertyStore {
  public:
    using Properties = std::map<PropName, std::string>;  // name -> value as inner XML

    // All the store holds, properties and values, never grows beyond this.
    static constexpr std::size_t capacity = 64 * 1024 * 1024;

    struct Change {
        PropName name;
        std::optional<std::string> value;  // nullopt removes
    };

    // The names of the properties of `path`. Their values are fetched one at a time
    // (appendElementOf), so an answer never copies all of a resource's values at once.
    std::vector<PropName> names(const std::string& path) const;
    // Appends the property as an element (<name>value</name>) to `out`; false when `path`
    // has no such property (any more).
    bool appendElementOf(const std::string& path, const PropName& name, std::string& out) const;
    // Applies every change in order, or none: false when the store would exceed capacity.
    bool apply(const std::string& path, const std::vector<Change>& changes);
    // `path` and everything below it.
    void remove(const std::string& path);
    // Moves or copies the properties of `from` (and below, when `recursive`) to `to`,
    // replacing whatever `to` (and below) held.
    void move(const std::string& from, const std::string& to);
    void copy(const std::string& from, const std::string& to, bool recursive);

  private:
    static std::size_t sizeOf(const Properties& properties);
    void removeLocked(const std::string& path);

    mutable std::mutex mutex_;
    std::map<std::string, Properties> byPath_;
    std::size_t bytes_ = 0;
};

}  // namespace nimb::webdav
