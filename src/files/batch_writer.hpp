#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "fs/temp_file.hpp"
#include "net/task.hpp"

namespace nimb::files {

// A request body on its way into a temporary file. Pieces gather in memory and reach the
// disk a batch at a time on the blocking pool: a hop per 64 KiB piece would cost more than
// the write. The file is shared with the pool's jobs, so that a stopping server can never
// pull it from under them.
class BatchWriter {
  public:
    static constexpr std::size_t batchBytes = 1024 * 1024;

    explicit BatchWriter(std::shared_ptr<fs::TempFile> file) : file_(std::move(file)) {}

    // Keeps `data` (copied before the first suspension); writes the batch once it is full.
    net::Task<std::error_code> append(std::span<const char> data);
    // Writes what is kept.
    net::Task<std::error_code> flush();

  private:
    std::shared_ptr<fs::TempFile> file_;
    std::vector<char> pending_;
};

}  // namespace nimb::files
