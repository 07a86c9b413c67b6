#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

#include "fs/temp_file.hpp"
#include "net/task.hpp"

namespace nimb::files {

// A request body on its way into a file. Pieces gather in memory and reach the
// disk a batch at a time on the blocking pool: a hop per 64 KiB piece would cost more than
// the write. The file is shared with the pool's jobs, so that a stopping server can never
// pull it from under them.
class BatchWriter {
  public:
    static constexpr std::size_t batchBytes = 1024 * 1024;
    // Writes a batch where it belongs; runs on the pool, so it holds what it writes to.
    using Sink = std::function<std::error_code(std::span<const char>)>;

    explicit BatchWriter(Sink sink) : sink_(std::move(sink)) {}
    explicit BatchWriter(std::shared_ptr<fs::TempFile> file)
        : sink_([file = std::move(file)](std::span<const char> data) { return file->write(data); }) {}

    // Keeps `data` (copied before the first suspension); writes the batch once it is full.
    net::Task<std::error_code> append(std::span<const char> data);
    // As append, for `data` that stays where it is until this returns: a piece that fills
    // the batch is written from where it lies (with what is kept, in one pool job) instead
    // of being copied.
    net::Task<std::error_code> appendInPlace(std::span<const char> data);
    // The free end of the batch, for a body to be read straight into; commit() then keeps
    // the first `n` bytes of it as append() would.
    std::span<char> room();
    net::Task<std::error_code> commit(std::size_t n);
    // Writes what is kept.
    net::Task<std::error_code> flush();
    // Writes what is kept, then runs `then` in the same pool job unless the write failed:
    // one hop where a note of the write would take a second.
    using Then = std::function<std::error_code()>;
    net::Task<std::error_code> flush(Then then);

  private:
    // One pool job: the kept bytes, then `after`, then `then`.
    net::Task<std::error_code> writeOut(std::span<const char> after, Then then);
    // Room for at least `wanted` bytes in all, the kept ones moved along.
    void reserve(std::size_t wanted);

    Sink sink_;
    std::unique_ptr<char[]> batch_;  // at least batchBytes once anything was kept
    std::size_t capacity_ = 0;
    std::size_t kept_ = 0;  // how much of it holds data
};

}  // namespace nimb::files
