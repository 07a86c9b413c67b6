#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimb {

// Named values in the order they were added; the first of a name counts. Route
// parameters and form fields are both this.
class NamedValues {
  public:
    void add(std::string name, std::string value) {
        items_.emplace_back(std::move(name), std::move(value));
    }
    // The first value of that name, or "" when there is none.
    std::string_view get(std::string_view name) const {
        for (const auto& [key, value] : items_)
            if (key == name) return value;
        return {};
    }
    // Every value of that name, in the order added.
    std::vector<std::string_view> all(std::string_view name) const {
        std::vector<std::string_view> values;
        for (const auto& [key, value] : items_)
            if (key == name) values.emplace_back(value);
        return values;
    }
    bool has(std::string_view name) const {
        for (const auto& item : items_)
            if (item.first == name) return true;
        return false;
    }
    bool empty() const { return items_.empty(); }

  private:
    std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace nimb
