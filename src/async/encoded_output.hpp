#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <memory>
#include <string>

#include "encoding/compressor.hpp"
#include "net/http.hpp"

namespace nimb::async {

// An answer made entry by entry (a listing), compressed in the coding the client chose
// when that pays. A short answer leaves whole with its length, compressed only from
// kCompressFrom bytes on; a long one leaves in pieces (chunked) as it is made: whenever
// the text passes kHeld bytes it is compressed, flushed and handed to the writer, which
// waits for the client, so a client that reads slowly holds at most kHeld bytes of text
// beyond the entry being added, plus the compressor's state.
class EncodedOutput {
  public:
    static constexpr std::size_t kHeld = 256 * 1024;
    // Below this, compressing saves less than the header that names the coding costs
    // in time and in the chance of a client that mishandles it.
    static constexpr std::size_t kCompressFrom = 1024;

    // Adds "Vary: Accept-Encoding": whichever coding goes out, it depends on that header.
    EncodedOutput(net::ResponseWriter& writer, encoding::Coding coding, unsigned status = 200);
    ~EncodedOutput();

    // Where entries are appended; the same string for the whole answer.
    std::string& text() { return text_; }
    // Whether the text should go out before more is prepared.
    bool full() const { return text_.size() >= kHeld; }

    // Writes the header if not yet written, then what is prepared.
    net::Task<void> drain();
    // Ends the answer with what is prepared.
    net::Task<void> finish();

  private:
    void startBody();
    // The text, compressed when the answer is, to the writer.
    net::Task<void> writeText(encoding::Compressor::Flush flush);
    void shrink(std::string& buffer);

    net::ResponseWriter& writer_;
    encoding::Coding coding_;
    unsigned status_;
    std::unique_ptr<encoding::Compressor> compressor_;
    std::string text_;
    std::string compressed_;
};

}  // namespace nimb::async
