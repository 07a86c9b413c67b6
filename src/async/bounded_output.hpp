#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <string>

#include "net/http.hpp"

namespace nimb::async {

// Text an answer prepares entry by entry (a multistatus, a listing), handed to the writer
// whenever it passes kHeld bytes. The write waits for the client, so a connection whose
// client reads slowly, or not at all, holds at most kHeld bytes of prepared text beyond
// the one entry being added, however large or many the entries are. Big entries are
// written from this text as they are, without another copy.
class BoundedOutput {
  public:
    // Large enough that a listing of small entries costs a write per thousand or so.
    static constexpr std::size_t kHeld = 256 * 1024;

    explicit BoundedOutput(net::ResponseWriter& writer) : writer_(writer) {}

    // Where entries are appended; the same string for the whole answer.
    std::string& text() { return text_; }
    // Whether the text should go out before more is prepared.
    bool full() const { return text_.size() >= kHeld; }

    // Writes what is prepared (the client taking it) and starts afresh.
    net::Task<void> drain() {
        if (text_.empty()) co_return;
        co_await writer_.write(text_);
        text_.clear();
        // A single big entry must not stay allocated for the rest of the answer.
        if (text_.capacity() > 2 * kHeld) text_.shrink_to_fit();
    }

  private:
    net::ResponseWriter& writer_;
    std::string text_;
};

}  // namespace nimb::async
