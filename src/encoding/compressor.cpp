/*
 * Compresses text piece by piece through zlib or brotli behind one common interface. Compressor
 * creates the engine for its coding and forwards every call to it; the engine keeps the stream
 * state between calls, so the pieces must come in order and end with one finish. Both engines run
 * the same loop: grow the output by a fixed step, let the library fill it, cut off the unused
 * tail, and repeat until the library holds nothing more that the flush mode requires.
 */
#include "encoding/compressor.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace nimb::encoding {

namespace {

// Measured on the listing document of 10,000 entries (1.5 MB) here: zlib's level 6 makes
// it 55 KB in 7 ms; brotli's quality 5 21 KB in 6 ms, while qualities 2 to 4 save little
// time and leave it two or three times larger.
constexpr int kGzipLevel = 6;
constexpr int kBrotliQuality = 5;
constexpr int kBrotliWindowBits = 18;     // 256 KiB
constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB, with the gzip header and trailer
constexpr std::size_t kOutStep = 16 * 1024;

// Grows `out` by a step and returns where the new space starts.
unsigned char* growBy(std::string& out, std::size_t step) {
    const std::size_t before = out.size();
    out.resize(before + step);
    return reinterpret_cast<unsigned char*>(out.data() + before);
}

}  // namespace

// The virtual destructor is needed because the engines are deleted through a pointer to this base.
class Compressor::Engine {
  public:
    virtual ~Engine() = default;
    virtual void compress(std::string_view input, std::string& out, Flush flush) = 0;
};

namespace {

class GzipEngine final : public Compressor::Engine {
  public:
    GzipEngine() {
        if (deflateInit2(&stream_, kGzipLevel, Z_DEFLATED, kGzipWindowBits, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("cannot start gzip compression");
    }
    ~GzipEngine() override { deflateEnd(&stream_); }

    void compress(std::string_view input, std::string& out, Compressor::Flush flush) override {
        const int mode = flush == Compressor::Flush::finish ? Z_FINISH
                         : flush == Compressor::Flush::sync ? Z_SYNC_FLUSH
                                                            : Z_NO_FLUSH;
        // zlib declares next_in without const by default, but deflate() does not write to the
        // input.
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream_.avail_in = static_cast<uInt>(input.size());
        while (true) {
            const std::size_t before = out.size();
            stream_.next_out = growBy(out, kOutStep);
            stream_.avail_out = static_cast<uInt>(kOutStep);
            const int status = deflate(&stream_, mode);
            // Keeps only what was produced: if 1,000 bytes were written, avail_out is 15,384 and
            // the string ends at before + 1,000.
            out.resize(before + kOutStep - stream_.avail_out);
            if (status == Z_STREAM_END) return;
            // Z_BUF_ERROR only means that no progress was possible, as when the previous round
            // took all the input and exactly filled its output. It is not a failure of the stream.
            if (status != Z_OK && status != Z_BUF_ERROR)
                throw std::runtime_error("gzip compression failed");
            // Done once the input is taken and the output had room to spare.
            if (stream_.avail_in == 0 && stream_.avail_out != 0 && mode != Z_FINISH) return;
        }
    }

  private:
    // Zeroed because deflateInit2 reads the allocator fields; null there selects zlib's own
    // allocators.
    z_stream stream_{};
};

class BrotliEngine final : public Compressor::Engine {
  public:
    BrotliEngine() : state_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {
        if (state_ == nullptr) throw std::runtime_error("cannot start brotli compression");
        // Parameters have to be set before the first piece is compressed; the encoder does not
        // take them afterwards.
        BrotliEncoderSetParameter(state_, BROTLI_PARAM_QUALITY, kBrotliQuality);
        BrotliEncoderSetParameter(state_, BROTLI_PARAM_LGWIN, kBrotliWindowBits);
        BrotliEncoderSetParameter(state_, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
    }
    ~BrotliEngine() override { BrotliEncoderDestroyInstance(state_); }

    void compress(std::string_view input, std::string& out, Compressor::Flush flush) override {
        const BrotliEncoderOperation operation =
            flush == Compressor::Flush::finish ? BROTLI_OPERATION_FINISH
            : flush == Compressor::Flush::sync ? BROTLI_OPERATION_FLUSH
                                               : BROTLI_OPERATION_PROCESS;
        // The encoder advances these two itself, so they live outside the loop and carry the
        // remaining input from round to round.
        std::size_t availableIn = input.size();
        const auto* nextIn = reinterpret_cast<const std::uint8_t*>(input.data());
        while (true) {
            const std::size_t before = out.size();
            std::uint8_t* nextOut = growBy(out, kOutStep);
            std::size_t availableOut = kOutStep;
            if (!BrotliEncoderCompressStream(state_, operation, &availableIn, &nextIn,
                                             &availableOut, &nextOut, nullptr))
                throw std::runtime_error("brotli compression failed");
            out.resize(before + kOutStep - availableOut);
            // Taking all the input is not enough: the encoder may still hold output that did not
            // fit in this step.
            if (availableIn != 0 || BrotliEncoderHasMoreOutput(state_)) continue;
            // A finish also waits until the encoder reports the end of its stream.
            if (operation != BROTLI_OPERATION_FINISH || BrotliEncoderIsFinished(state_)) return;
        }
    }

  private:
    BrotliEncoderState* state_;
};

}  // namespace

Compressor::Compressor(Coding coding) {
    switch (coding) {
        case Coding::gzip:
            engine_ = std::make_unique<GzipEngine>();
            return;
        case Coding::br:
            engine_ = std::make_unique<BrotliEngine>();
            return;
        case Coding::identity:
            break;
    }
    throw std::invalid_argument("identity is not a compression");
}

// Defined here, where Engine is a complete type, as the unique_ptr needs that to delete it.
Compressor::~Compressor() = default;

void Compressor::compress(std::string_view input, std::string& out, Flush flush) {
    engine_->compress(input, out, flush);
}

std::string compressWhole(Coding coding, std::string_view text) {
    std::string out;
    // The temporary lives to the end of this statement, and its single call finishes the stream.
    // Empty text still gives a valid, non-empty stream; Coding::identity throws from the
    // constructor.
    Compressor(coding).compress(text, out, Compressor::Flush::finish);
    return out;
}

}  // namespace nimb::encoding
