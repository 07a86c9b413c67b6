#pragma once
#include "base/prelude.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

namespace nimb::net {

// A connection's read buffer: bytes received but not yet parsed live in [begin, end).
// It starts small so that idle connections stay cheap, and grows only as far as asked.
class InputBuffer {
  public:
    explicit InputBuffer(std::size_t initial) : initial_(initial) {}

    std::span<const char> readable() const { return {data_.get() + begin_, end_ - begin_}; }
    bool empty() const { return begin_ == end_; }
    void consume(std::size_t n) {
        begin_ += n;
        if (begin_ == end_) begin_ = end_ = 0;
    }
    // Free space at the end, at least `minimum` bytes and the whole capacity at most `limit`.
    // Moves unread bytes to the front, so views into the buffer end here.
    std::span<char> writable(std::size_t minimum) {
        if (begin_ > 0) {
            std::memmove(data_.get(), data_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (capacity_ - end_ < minimum || !data_) {
            std::size_t wanted = std::max({initial_, end_ + minimum, capacity_ * 2});
            auto grown = std::make_unique_for_overwrite<char[]>(wanted);
            if (end_ > 0) std::memcpy(grown.get(), data_.get(), end_);
            data_ = std::move(grown);
            capacity_ = wanted;
        }
        return {data_.get() + end_, capacity_ - end_};
    }
    void commit(std::size_t n) { end_ += n; }
    std::size_t size() const { return end_ - begin_; }
    std::size_t capacity() const { return capacity_; }
    // Frees the storage of an empty buffer; the next writable() makes it anew.
    void release() {
        if (!empty()) return;
        data_.reset();
        capacity_ = begin_ = end_ = 0;
    }
    // Back to the small initial size once a large body has passed.
    void shrink() {
        if (capacity_ <= initial_ || size() > initial_) return;
        auto small = std::make_unique_for_overwrite<char[]>(initial_);
        std::memcpy(small.get(), data_.get() + begin_, size());
        end_ = size();
        begin_ = 0;
        data_ = std::move(small);
        capacity_ = initial_;
    }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t initial_;
};

}  // namespace nimb::net
