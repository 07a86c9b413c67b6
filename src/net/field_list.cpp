/*
 * Keeps header fields in a vector whose strings are recycled: size_ marks how many slots are in
 * use, and add overwrites a spare slot behind it before growing the vector. set and remove both
 * drop fields through keepOnly, which compacts the used part. Lookups scan from the front, so the
 * first match wins.
 */
#include "net/field_list.hpp"

#include <utility>

#include "base/textops.hpp"

namespace nimb::net {

template <class Keep>
void FieldList::keepOnly(std::size_t from, Keep keep) {
    std::size_t kept = from;
    for (std::size_t i = from; i < size_; ++i) {
        if (!keep(slots_[i])) continue;
        // Swapping rather than overwriting moves a dropped field's strings behind the new size_,
        // where add can reuse their memory.
        if (i != kept) std::swap(slots_[kept], slots_[i]);
        ++kept;
    }
    size_ = kept;
}

void FieldList::add(std::string_view name, std::string_view value) {
    if (size_ == slots_.size()) {
        slots_.push_back({std::string(name), std::string(value)});
    } else {
        slots_[size_].name.assign(name);
        slots_[size_].value.assign(value);
    }
    ++size_;
}

void FieldList::set(std::string_view name, std::string_view value) {
    for (std::size_t i = 0; i < size_; ++i) {
        if (!iequals(slots_[i].name, name)) continue;
        slots_[i].value.assign(value);
        keepOnly(i + 1, [&](const Field& field) { return !iequals(field.name, name); });
        return;
    }
    add(name, value);
}

std::string& FieldList::valueToFill(std::string_view name) {
    set(name, {});
    // Needs no bound, as set has just ensured a field of this name.
    for (std::size_t i = 0;; ++i)
        if (iequals(slots_[i].name, name)) return slots_[i].value;
}

void FieldList::remove(std::string_view name) {
    keepOnly(0, [&](const Field& field) { return !iequals(field.name, name); });
}

std::string_view FieldList::find(std::string_view name) const {
    for (const Field& field : *this)
        if (iequals(field.name, name)) return field.value;
    return {};
}

bool FieldList::contains(std::string_view name) const {
    for (const Field& field : *this)
        if (iequals(field.name, name)) return true;
    return false;
}

}  // namespace nimb::net
