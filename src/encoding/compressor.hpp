#pragma once
#include "base/prelude.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "encoding/coding.hpp"

namespace nimb::encoding {

// Compresses an answer made as it goes (a listing, a page) into gzip or br, a piece at a
// time. The levels suit text made per request: many times smaller, at hundreds of MB/s,
// with a window of 256 KiB at most, so a connection holds well under 1 MiB of state.
class Compressor {
  public:
    // Coding::identity is not a compression: it is refused (std::invalid_argument).
    explicit Compressor(Coding coding);
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    enum class Flush {
        none,    // the output may lag behind the input
        sync,    // everything so far can be decoded from what is out
        finish,  // the stream ends; nothing may follow
    };
    // Appends to `out` the compressed form of `input`. Throws std::runtime_error when the
    // library fails (out of memory).
    void compress(std::string_view input, std::string& out, Flush flush);

    class Engine;

  private:
    std::unique_ptr<Engine> engine_;
};

// The whole of `text` in `coding`, as one finished stream.
std::string compressWhole(Coding coding, std::string_view text);

}  // namespace nimb::encoding
