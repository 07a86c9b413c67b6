#pragma once
#include "base/prelude.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http.hpp"

namespace nimb::net {

// Route parameters, e.g. the catch-all "filepath" of "/shared/*filepath".
class Params {
  public:
    void add(std::string name, std::string value) {
        items_.emplace_back(std::move(name), std::move(value));
    }
    // The value, or empty when absent.
    std::string_view get(std::string_view name) const {
        for (const auto& [key, value] : items_)
            if (key == name) return value;
        return {};
    }
    bool empty() const { return items_.empty(); }

  private:
    std::vector<std::pair<std::string, std::string>> items_;
};

using Handler = std::function<Task<void>(ResponseWriter&, Request&, const Params&)>;

}  // namespace nimb::net
