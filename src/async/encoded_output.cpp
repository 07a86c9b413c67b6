/*
 * Sends text gathered entry by entry, whole or in pieces, and the first drain() settles which: it
 * puts out the header, after which finish() can only close the piecewise body. If no drain came
 * first, finish() has the entire text in hand and sends it in one call. Pieces go from text_
 * through the compressor, when there is one, into compressed_ and then to the writer.
 */
#include "async/encoded_output.hpp"

namespace nimb::async {

using encoding::Coding;
using encoding::Compressor;

EncodedOutput::EncodedOutput(net::ResponseWriter& writer, Coding coding, unsigned status)
    : writer_(writer), coding_(coding), status_(status) {
    writer_.setHeader("Vary", "Accept-Encoding");
}

EncodedOutput::~EncodedOutput() = default;

void EncodedOutput::startBody() {
    if (coding_ != Coding::identity) {
        writer_.setHeader("Content-Encoding", encoding::codingName(coding_));
        compressor_ = std::make_unique<Compressor>(coding_);
    }
    writer_.writeHeader(status_);
}

void EncodedOutput::shrink(std::string& buffer) {
    buffer.clear();
    // A single big entry must not stay allocated for the rest of the answer.
    if (buffer.capacity() > 2 * kHeld) buffer.shrink_to_fit();
}

net::Task<void> EncodedOutput::writeText(Compressor::Flush flush) {
    if (!compressor_) {
        if (!text_.empty()) co_await writer_.write(text_);
        shrink(text_);
        co_return;
    }
    compressor_->compress(text_, compressed_, flush);
    shrink(text_);
    if (!compressed_.empty()) co_await writer_.write(compressed_);
    shrink(compressed_);
}

net::Task<void> EncodedOutput::drain() {
    if (!writer_.headerWritten()) startBody();
    // The header is out by now, so draining even an empty text commits the answer to pieces.
    if (text_.empty()) co_return;
    // Flushed, so that the client can show what has arrived while the rest is made.
    co_await writeText(Compressor::Flush::sync);
    co_await writer_.flush();
}

net::Task<void> EncodedOutput::finish() {
    if (!writer_.headerWritten()) {
        if (coding_ == Coding::identity || text_.size() < kCompressFrom) {
            co_await writer_.send(status_, text_);
            co_return;
        }
        writer_.setHeader("Content-Encoding", encoding::codingName(coding_));
        co_await writer_.send(status_, encoding::compressWhole(coding_, text_));
        co_return;
    }
    // Needed even with text_ empty: the compressor may still hold the bytes that end its stream.
    co_await writeText(Compressor::Flush::finish);
    co_await writer_.finish();
}

}  // namespace nimb::async
