/*
 * Checks the gzip and brotli compressors by decoding their output with zlib and the brotli
 * library, as a client would. The streaming test decodes everything sent so far after each sync
 * flush, so it shows both that the text is all there and that the stream is still open. The other
 * test sends whole texts, down to an empty one, through the one-call form.
 */
#include "base/prelude.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "encoding/compressor.hpp"

namespace nimb::encoding {
namespace {

// What a client decodes from the bytes so far; `complete` tells whether the stream ended.
std::string decode(Coding coding, const std::string& bytes, bool& complete) {
    std::string out;
    char buffer[4096];
    if (coding == Coding::gzip) {
        z_stream stream{};
        // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so a bare zlib
        // stream would fail here.
        EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream.avail_in = static_cast<uInt>(bytes.size());
        int status = Z_OK;
        // The loop ends at the end of the stream or when inflate can make no more progress. The
        // latter gives Z_BUF_ERROR, which is the normal result for a stream that was flushed but
        // not finished.
        while (status == Z_OK) {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            status = inflate(&stream, Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - stream.avail_out);
        }
        complete = status == Z_STREAM_END;
        EXPECT_TRUE(complete || status == Z_BUF_ERROR) << status;
        inflateEnd(&stream);
        return out;
    }
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::size_t availableIn = bytes.size();
    const auto* nextIn = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // This start value only gets the loop to run a first time.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // With all input taken and the output full, the decoder may answer "needs more input"
    // while it still holds output.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT || BrotliDecoderHasMoreOutput(state)) {
        std::size_t availableOut = sizeof buffer;
        auto* nextOut = reinterpret_cast<std::uint8_t*>(buffer);
        result = BrotliDecoderDecompressStream(state, &availableIn, &nextIn, &availableOut,
                                               &nextOut, nullptr);
        out.append(buffer, sizeof buffer - availableOut);
    }
    complete = result == BROTLI_DECODER_RESULT_SUCCESS;
    // Running out of input is allowed here, as it is for gzip; `complete` tells the caller which
    // of the two ends it was.
    EXPECT_NE(result, BROTLI_DECODER_RESULT_ERROR);
    BrotliDecoderDestroyInstance(state);
    return out;
}

// Rows like a listing's, different enough that they do not compress to nothing.
std::string rows(int from, int to) {
    std::string text;
    // 100003 is prime, so the multiplied and reduced numbers do not repeat for any row used here,
    // and the names come in scattered order. The products stay well within an int.
    for (int i = from; i < to; ++i)
        text += "{\"name\":\"file-" + std::to_string(i * 7919 % 100003) +
                ".txt\", \"size\":" + std::to_string(i * 31) + "},";
    return text;
}

TEST(Compressor, EachSyncFlushMakesEverythingSoFarDecodable) {
    for (Coding coding : {Coding::gzip, Coding::br}) {
        // One compressor serves all pieces, since later output continues the same stream.
        Compressor compressor(coding);
        std::string sent, expected;
        for (int piece = 0; piece < 4; ++piece) {
            const std::string text = rows(piece * 5000, (piece + 1) * 5000);  // ~200 KiB
            expected += text;
            compressor.compress(text, sent, Compressor::Flush::sync);
            // Starts as the opposite of what is expected, so that decode has to set it.
            bool complete = true;
            const std::string decoded = decode(coding, sent, complete);
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, hundreds of
            // KiB, on a failure.
            EXPECT_TRUE(decoded == expected)
                << codingName(coding) << " piece " << piece << ": " << decoded.size() << " of "
                << expected.size() << " bytes";
            EXPECT_FALSE(complete);
        }
        // Only finish writes the end of the stream; the next decode must report it as complete.
        compressor.compress("]}", sent, Compressor::Flush::finish);
        expected += "]}";
        bool complete = false;
        EXPECT_TRUE(decode(coding, sent, complete) == expected) << codingName(coding);
        EXPECT_TRUE(complete);
        // The flushes between pieces cost some compression, but the result must stay under a
        // quarter of the text.
        EXPECT_LT(sent.size(), expected.size() / 4) << codingName(coding);
    }
}

TEST(Compressor, WholeTextsOfAnySizeRoundTrip) {
    for (Coding coding : {Coding::gzip, Coding::br}) {
        // Even the empty text must give a stream that a decoder sees as ended.
        for (const std::string& text : {std::string(), std::string("x"), rows(0, 30000)}) {
            bool complete = false;
            EXPECT_TRUE(decode(coding, compressWhole(coding, text), complete) == text);
            EXPECT_TRUE(complete);
        }
    }
    EXPECT_THROW(Compressor{Coding::identity}, std::invalid_argument);
}

}  // namespace
}  // namespace nimb::encoding
