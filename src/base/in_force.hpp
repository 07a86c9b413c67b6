#pragma once
#include "base/prelude.hpp"

#include <atomic>
#include <memory>
#include <utility>

namespace nimb {

// A setting made at start-up that a reload may replace whole. Readers take a snapshot and
// keep it as long as they need it, so a swap never changes what a request is using.
template <class T>
class InForce {
  public:
    explicit InForce(const T& startup) : startup_(startup) {}

    std::shared_ptr<const T> get() const {
        if (auto replaced = replaced_.load()) return replaced;
        return std::shared_ptr<const T>(std::shared_ptr<void>(), &startup_);  // not owned
    }
    void put(T value) { replaced_.store(std::make_shared<const T>(std::move(value))); }

  private:
    const T& startup_;
    std::atomic<std::shared_ptr<const T>> replaced_;
};

}  // namespace nimb
