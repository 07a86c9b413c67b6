#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimb::net {

struct Field {
    std::string name;
    std::string value;
};

// Header fields in their order, names compared without regard to case. A cleared list keeps
// its strings' memory, so that a connection reuses it from one message to the next instead
// of allocating every field anew; release() gives the memory back while a connection idles.
class FieldList {
  public:
    FieldList() = default;
    FieldList(std::vector<Field> fields) : slots_(std::move(fields)), size_(slots_.size()) {}
    FieldList(FieldList&& other) noexcept
        : slots_(std::move(other.slots_)), size_(std::exchange(other.size_, 0)) {}
    FieldList& operator=(FieldList&& other) noexcept {
        slots_ = std::move(other.slots_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }
    FieldList(const FieldList&) = default;
    FieldList& operator=(const FieldList&) = default;

    void add(std::string_view name, std::string_view value);
    // Replaces the value of the first field of that name and removes the others.
    void set(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    // Like set(), with an empty value returned for the caller to write in place; valid until
    // the list next changes.
    std::string& valueToFill(std::string_view name);
    // The value of the first field of that name, or empty.
    std::string_view find(std::string_view name) const;
    bool contains(std::string_view name) const;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Field& operator[](std::size_t index) const { return slots_[index]; }
    const Field* begin() const { return slots_.data(); }
    const Field* end() const { return slots_.data() + size_; }

    void clear() { size_ = 0; }
    void release() {
        std::vector<Field>().swap(slots_);  // assigning {} would keep the capacity
        size_ = 0;
    }

  private:
    // Keeps the fields for which `keep` holds, in order; the others' strings become spare.
    template <class Keep>
    void keepOnly(std::size_t from, Keep keep);

    std::vector<Field> slots_;  // [0, size_) in use, the rest spare
    std::size_t size_ = 0;
};

}  // namespace nimb::net
