#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// An incremental multipart/form-data reader: the body is fed in pieces as it arrives and
// parts come out as events, so a part of any size passes with bounded memory.
namespace nimb::forms {

// The boundary of a "multipart/form-data" Content-Type (type compared case-insensitively,
// boundary quoted or not, 1 to 70 characters), or nullopt when it is not one.
std::optional<std::string> multipartBoundary(std::string_view contentType);

struct PartHeader {
    std::string name;                     // Content-Disposition's name; empty if none
    std::optional<std::string> filename;  // present (maybe empty) for a file part
    std::string contentType;              // the part's Content-Type; empty if none
};

// Usage: feed() a piece, then call next() until it returns NeedMore (then feed the next
// piece, or finish() at the end of the body), Done or Error.
// - The preamble before the first boundary and the epilogue after the closing one are skipped.
// - A Content-Disposition other than form-data, or one with malformed or repeated
//   parameters, leaves the part's name empty and its filename absent; the part still comes
//   through, so that the caller decides what to do with it.
// - Data is handed out straight from the fed pieces where it can be; only bytes that may
//   begin a boundary, and part header blocks, are copied, so buffered() never exceeds
//   bufferLimit().
class MultipartParser {
  public:
    // Throws std::invalid_argument unless the boundary has 1 to 70 characters.
    explicit MultipartParser(std::string boundary, std::size_t maxHeaderBytes = 16 * 1024);

    enum class Event { NeedMore, PartBegin, PartData, PartEnd, Done, Error };

    // The next piece of the body; the caller keeps it alive until next() returns NeedMore.
    // Allowed once the previous piece is used up (next() returned NeedMore); throws
    // std::logic_error otherwise or after finish(); ignored after Done or Error.
    void feed(std::span<const char> piece);
    // The body has ended: next() settles what is left, and a body without its closing
    // boundary gives Error.
    void finish();
    Event next();

    const PartHeader& part() const { return part_; }      // after PartBegin
    std::span<const char> data() const { return data_; }  // after PartData, until feed()/next()
    std::string_view error() const { return error_; }     // after Error

    // Bytes copied and held inside the parser, and the most it ever holds.
    std::size_t buffered() const { return held_.size() - heldBegin_; }
    std::size_t bufferLimit() const;

  private:
    enum class State {
        preamble,
        boundaryPadding,
        boundaryEnd,
        headers,
        data,
        closing,
        done,
        failed
    };
    enum class Match { none, partial, next, close, notDelimiter };
    struct Candidate {
        std::size_t pos;
        Match match;
    };

    std::span<const char> window() const;
    void consume(std::size_t n);
    void settle();
    bool topUp(std::size_t target);
    void release();
    std::size_t findFrom(std::string_view text, std::size_t from) const;
    Candidate findDelimiter(std::string_view text) const;
    Match classify(std::string_view text, std::size_t pos) const;
    std::optional<Event> scanBody();
    Event settleAtEnd();
    std::optional<Event> scanBoundaryLine();
    std::optional<Event> scanHeaders();
    Event endOfInput();
    Event fail(std::string_view reason);

    std::string delimiter_;  // "\r\n--" followed by the boundary
    std::size_t maxHeaderBytes_;
    State state_ = State::preamble;
    // Unparsed bytes come from held_[heldBegin_..] first, then from piece_.
    std::string held_;
    std::size_t heldBegin_ = 0;
    std::span<const char> piece_;
    std::size_t pendingConsume_ = 0;  // bytes of data_, consumed on the next call
    std::size_t headerScanFrom_ = 0;
    bool partStart_ = false;  // window() begins with the line break that ended the headers
    bool finished_ = false;
    PartHeader part_;
    std::span<const char> data_;
    std::string error_;
};

}  // namespace nimb::forms
