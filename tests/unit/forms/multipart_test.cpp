/*
 * Tests a multipart parser that is fed pieces of a body and then asked for events until it wants
 * more. parseCut plays the caller: it feeds, pulls up to NeedMore, feeds again, calls finish at
 * the end and flattens the events into one string. expectAtEveryCut repeats that for different
 * cuts, so the tables of good and malformed bodies also prove that piece borders do not change the
 * outcome. Further tests cover the header cap, memory use on a large part, finding the boundary in
 * a content type, and misuse.
 */
#include "base/prelude.hpp"

#include "forms/multipart.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace nimb::forms {
namespace {

using Event = MultipartParser::Event;

// An empty filename still prints its brackets, so a part with filename="" reads "f[]=" and differs
// from one without a filename. An empty content type prints nothing.
std::string render(const PartHeader& part) {
    std::string out = part.name;
    if (part.filename) out += "[" + *part.filename + "]";
    if (!part.contentType.empty()) out += "{" + part.contentType + "}";
    return out + "=";
}

// Feeds `body` cut at the offsets in `cuts`, pulls every event and renders the result as
// "name[filename]{type}=data|...|Done" (or "...|Error(reason)"). Checks on the way that
// events come in a sound order and that the parser never holds more than its limit.
std::string parseCut(std::string_view body, const std::vector<std::size_t>& cuts,
                     const std::string& boundary = "xyz", std::size_t maxHeaderBytes = 16 * 1024) {
    MultipartParser parser(boundary, maxHeaderBytes);
    std::string out;
    bool inPart = false;
    // Holds the Done or Error that finished the parser. Every later pull must get the same event
    // again.
    std::optional<Event> end;
    auto pull = [&] {
        for (;;) {
            Event event = parser.next();
            EXPECT_LE(parser.buffered(), parser.bufferLimit());
            // A finished parser keeps repeating its last event and never says NeedMore, so this
            // asks once and returns; looping on would not end.
            if (end) {
                EXPECT_EQ(event, *end) << "a finished parser changed its mind";
                return;
            }
            switch (event) {
                case Event::NeedMore:
                    return;
                case Event::PartBegin:
                    EXPECT_FALSE(inPart) << "PartBegin inside a part";
                    inPart = true;
                    out += render(parser.part());
                    break;
                case Event::PartData:
                    EXPECT_TRUE(inPart) << "PartData outside a part";
                    EXPECT_FALSE(parser.data().empty()) << "empty PartData";
                    out.append(parser.data().data(), parser.data().size());
                    break;
                case Event::PartEnd:
                    EXPECT_TRUE(inPart) << "PartEnd outside a part";
                    inPart = false;
                    out += "|";
                    break;
                case Event::Done:
                    EXPECT_FALSE(inPart) << "Done inside a part";
                    out += "Done";
                    end = event;
                    return;
                case Event::Error:
                    out += "Error(" + std::string(parser.error()) + ")";
                    end = event;
                    return;
            }
        }
    };
    std::size_t start = 0;
    // Cuts have to ascend and stay within the body, because cut - start is unsigned and would
    // wrap. Pulling before the next feed matters too: feed throws while the previous piece is not
    // used up.
    for (std::size_t cut : cuts) {
        parser.feed({body.data() + start, cut - start});
        pull();
        start = cut;
    }
    parser.feed({body.data() + start, body.size() - start});  // also after Done: ignored
    pull();
    // Until finish is called, a body that breaks off just looks like one waiting for more.
    // Afterwards the last pull has to bring Done or Error; if neither comes, the result ends in
    // "Stuck" and matches no expectation.
    parser.finish();
    pull();
    if (!end) out += "Stuck";
    return out;
}

// The same result whole, cut once at every position, and fed one byte at a time.
void expectAtEveryCut(std::string_view body, std::string_view expected,
                      std::size_t maxHeaderBytes = 16 * 1024) {
    EXPECT_EQ(parseCut(body, {}, "xyz", maxHeaderBytes), expected) << "whole";
    // Stops at the first bad position, so one fault gives one message instead of hundreds. An
    // empty body has no inner position and skips the loop.
    for (std::size_t cut = 1; cut < body.size(); ++cut) {
        std::string got = parseCut(body, {cut}, "xyz", maxHeaderBytes);
        if (got != expected) {
            ADD_FAILURE() << "cut at " << cut << ": " << got;
            break;
        }
    }
    // For a body of three bytes the cuts are 1 and 2, which feeds three pieces of one byte each.
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < body.size(); ++cut) everyByte.push_back(cut);
    EXPECT_EQ(parseCut(body, everyByte, "xyz", maxHeaderBytes), expected) << "byte by byte";
}

struct Case {
    const char* what;
    std::string_view body;
    std::string_view expected;
};

TEST(Multipart, ReadsWellFormedBodiesAtEveryCut) {
    using namespace std::string_view_literals;
    // The line break before a delimiter belongs to the delimiter: "line2\r\n\r\n--xyz--" leaves
    // "line2\r\n" as data. In the first case --xyz- is still preamble, and the --xyz line after
    // the closing boundary opens no part. The binary case needs the sv suffix, since a plain
    // literal would be cut at its first zero byte.
    const Case cases[] = {
        {"fields between a preamble and an epilogue",
         "pre\r\n--xyz-\r\n--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
         "--xyz\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\ntwo\r\n--xyz--\r\n"
         "epilogue\r\n--xyz\r\n",
         "a=1|b=two|Done"},
        {"boundary opens the body, blanks end boundary lines, no line break after the last",
         "--xyz \t\r\ncontent-disposition: FORM-DATA; NAME=a\r\n\r\n\r\n--xyz\t\r\n"
         "Content-Disposition: form-data; name=\"b\"\r\n\r\nx\r\n--xyz--",
         "a=|b=x|Done"},
        {"file part with a type",
         "--xyz\r\nContent-Type: text/plain\r\nContent-Disposition: form-data; name=\"file\"; "
         "filename=\"a b.txt\"\r\n\r\nline1\r\nline2\r\n\r\n--xyz--\r\n",
         "file[a b.txt]{text/plain}=line1\r\nline2\r\n|Done"},
        {"data that resembles a delimiter",
         "--xyz\r\nContent-Disposition: form-data; name=\"d\"\r\n\r\n"
         "x--xyz\r\n--\r\n--xy\r\n--xyzA\r\n--xyz-x\r\n\r\n-\r\r\n--x\r\r\n--xyz--\r\n",
         "d=x--xyz\r\n--\r\n--xy\r\n--xyzA\r\n--xyz-x\r\n\r\n-\r\r\n--x\r|Done"},
        {"headers whose last line break doubles as the delimiter's",
         "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n--xyz\r\n\r\n--xyz\r\n\r\n"
         "\r\n--xyz--",
         "a=|=|=|Done"},
        {"binary data",
         "--xyz\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n\0\xff\r\0\n\r\n--xyz--"sv,
         "n=\0\xff\r\0\n|Done"sv},
        {"no parts", "--xyz--", "Done"},
    };
    for (const auto& [what, body, expected] : cases) {
        SCOPED_TRACE(what);
        expectAtEveryCut(body, expected);
    }
}

TEST(Multipart, ReadsPartHeaders) {
    // Repeats are treated differently by level: of two Content-Disposition headers the first
    // counts, but a parameter given twice within one header spoils the whole disposition, so the
    // name and the filename are both dropped.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Content-Disposition: form-data; name=\"q\\\"uote\\\\d\"", "q\"uote\\d="},
        // Browsers do not escape backslashes; one before an ordinary character stays.
        {"Content-Disposition: form-data; name=\"up\"; filename=\"C:\\dir\\a.txt\"",
         "up[C:\\dir\\a.txt]="},
        {"Content-Disposition: form-data; filename=\"\"; name=f", "f[]="},
        {"Content-Disposition: form-data ; NAME = \"sp\" ;", "sp="},
        {"Content-Disposition: form-data; name=\"\xc3\xa9t\xc3\xa9\"", "\xc3\xa9t\xc3\xa9="},
        {"Content-Disposition: form-data;\r\n\tname=\"folded\"", "folded="},
        {"Content-Disposition: form-data; name=first\r\nContent-Disposition: form-data; "
         "name=second",
         "first="},
        {"X-Other: 1\r\nCONTENT-TYPE:  image/png  ", "{image/png}="},
        // Unusable dispositions leave the name empty; the part still comes through.
        {"Content-Disposition: attachment; name=\"a\"", "="},
        {"Content-Disposition: form-data; name=\"a\"; name=\"b\"", "="},
        {"Content-Disposition: form-data; name=\"a\"; filename=\"x\"; FILENAME=\"y\"", "="},
        {"Content-Disposition: form-data; name=\"a", "="},
        {"Content-Disposition: form-data; name=\"a\" filename=\"b\"", "="},
        {"Content-Disposition: form-data; name=", "="},
        {"Content-Disposition: form-data; =a", "="},
    };
    for (const auto& [headers, expected] : cases) {
        SCOPED_TRACE(headers);
        // Wraps the headers in a body with one part, so a header that went wrong shows up before
        // "data" and does not stop the parse.
        std::string body = "--xyz\r\n" + std::string(headers) + "\r\n\r\ndata\r\n--xyz--";
        EXPECT_EQ(parseCut(body, {}), std::string(expected) + "data|Done");
    }
}

TEST(Multipart, RefusesMalformedBodiesAtEveryCut) {
    // Data handed out before the fault stays in the expected text. In "a=abc\r\n--xyError(...)"
    // the bytes \r\n--xy were held back as a possible delimiter and released as data once the body
    // ended, and no "|" follows because the part never ended. A consumer may therefore have
    // received data from a body that fails later.
    const Case cases[] = {
        {"empty body", "", "Error(no boundary in the body)"},
        {"no boundary", "just text\r\n--xy\r\n", "Error(no boundary in the body)"},
        {"no closing boundary",
         "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc\r\n--xy",
         "a=abc\r\n--xyError(body ended before the closing boundary)"},
        {"ends right after a boundary",
         "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc\r\n--xyz",
         "a=abc\r\n--xyzError(body ended before the closing boundary)"},
        {"ends inside part headers",
         "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--xyz\r\nContent-Di",
         "a=1|Error(body ended before the closing boundary)"},
        {"text after a boundary", "--xyz x\r\n\r\n--xyz--", "Error(malformed boundary line)"},
        {"bare CR after a boundary", "--xyz\rx\r\n\r\n--xyz--", "Error(malformed boundary line)"},
        {"header line without a colon", "--xyz\r\nno colon\r\n\r\n--xyz--",
         "Error(malformed part header)"},
        {"header with an empty name", "--xyz\r\n: v\r\n\r\n--xyz--",
         "Error(malformed part header)"},
        {"header name with a blank", "--xyz\r\nContent Type: v\r\n\r\n--xyz--",
         "Error(malformed part header)"},
        {"continuation without a header", "--xyz\r\n folded\r\n\r\n--xyz--",
         "Error(malformed part header)"},
        {"bare CR inside a header", "--xyz\r\nA: b\rc\r\n\r\n--xyz--",
         "Error(malformed part header)"},
    };
    for (const auto& [what, body, expected] : cases) {
        SCOPED_TRACE(what);
        expectAtEveryCut(body, expected);
    }
}

TEST(Multipart, CapsThePartHeaderBlock) {
    // "--xyz\r\n" then a header block of exactly 64 bytes, blank line included.
    const std::string header =
        "Content-Disposition: form-data; name=\"" + std::string(21, 'n') + "\"";
    // 38 characters up to the opening quote, 21 for the name and the closing quote make 60; the
    // two line breaks add 4. The check keeps the limits below honest if the header text is edited.
    ASSERT_EQ(header.size() + 4, 64u);
    const std::string fits = "--xyz\r\n" + header + "\r\n\r\nv\r\n--xyz--";
    expectAtEveryCut(fits, std::string(21, 'n') + "=v|Done", 64);
    // One more blank makes 65 bytes, and the refusal comes before PartBegin, so nothing stands in
    // front of the error.
    const std::string over = "--xyz\r\n" + header + " \r\n\r\nv\r\n--xyz--";
    expectAtEveryCut(over, "Error(part header too large)", 64);
    // Never terminated: refused once the cap is reached, without holding more.
    const std::string endless = "--xyz\r\nX-Long: " + std::string(100000, 'a');
    // The cap of 1024 is passed within the second piece, bytes 20 to 5000. The pieces after it go
    // to a parser that has already failed and must repeat its error.
    EXPECT_EQ(parseCut(endless, {20, 5000, 60000}, "xyz", 1024), "Error(part header too large)");
}

TEST(Multipart, PassesALargePartThroughWithBoundedMemory) {
    const std::string boundary = "----FormBoundary7MA4YWxkTrZu0gW";
    std::string body =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big\"\r\n\r\n";
    const std::size_t dataBegin = body.size();
    // 32 MiB of varied bytes, with near-delimiters that differ from the real one late.
    std::uint32_t seed = 12345;
    // The shift binds tighter than the comparison, so the limit is 32 * 1,048,576 bytes; the last
    // round may run past it.
    while (body.size() - dataBegin < 32u << 20) {
        for (int i = 0; i < 997; ++i) {
            // A fixed seed gives the same bytes on each run. Unsigned overflow wraps by
            // definition, and the top byte is used because the low bits of such a generator repeat
            // quickly.
            seed = seed * 1664525u + 1013904223u;
            body.push_back(static_cast<char>(seed >> 24));
        }
        // The remainder lies between 0 and 30 while the boundary has 31 characters, so this append
        // stops short of a full delimiter.
        body += "\r\n--" + boundary.substr(0, seed % boundary.size());
    }
    // Taken before the closing delimiter is added, so dataEnd - dataBegin is the exact number of
    // bytes the part must deliver.
    const std::size_t dataEnd = body.size();
    body += "\r\n--" + boundary + "--\r\n";

    MultipartParser parser(boundary);
    // The four extra bytes are the line break and the two dashes in front of the boundary.
    const std::size_t delimiterSize = boundary.size() + 4;
    // handedOut is both the running total and the offset at which the next data must match the
    // body. handedOutInPlace counts the part of it that pointed straight into the piece just fed.
    std::size_t handedOut = 0, handedOutInPlace = 0, fed = 0;
    bool begun = false, ended = false, done = false;
    const std::size_t pieceSize = 65521;  // a prime, so cuts fall everywhere
    for (std::size_t start = 0; start < body.size() && !done; start += pieceSize) {
        std::span<const char> piece(body.data() + start, std::min(pieceSize, body.size() - start));
        parser.feed(piece);
        fed = start + piece.size();
        // Leaving the loop on NeedMore means the piece is used up, which feed requires before it
        // takes another.
        for (Event event; !done && (event = parser.next()) != Event::NeedMore;) {
            ASSERT_NE(event, Event::Error) << parser.error();
            if (event == Event::PartBegin) begun = true;
            if (event == Event::PartEnd) ended = true;
            if (event == Event::Done) done = true;
            if (event != Event::PartData) continue;
            auto data = parser.data();
            // Has to come before memcmp, so that the comparison stays inside the part's data.
            ASSERT_LE(handedOut + data.size(), dataEnd - dataBegin);
            ASSERT_EQ(std::memcmp(data.data(), body.data() + dataBegin + handedOut, data.size()), 0)
                << "at " << handedOut;
            if (data.data() >= piece.data() &&
                data.data() + data.size() <= piece.data() + piece.size())
                handedOutInPlace += data.size();
            handedOut += data.size();
        }
        // Everything fed but a possible delimiter start has been handed out.
        if (begun && !ended) {
            // The parser may hold back 31 + 4 + 2 = 37 bytes at most. The subtraction cannot wrap,
            // since the first piece of 65521 bytes already reaches far beyond the headers.
            ASSERT_GE(handedOut + delimiterSize + 2, fed - dataBegin);
            ASSERT_LE(parser.buffered(), delimiterSize + 2);
        }
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(handedOut, dataEnd - dataBegin);
    // Holding back up to 37 bytes at the edge of a 65521-byte piece costs less than 0.1 percent,
    // so one percent of copied data leaves ample room.
    EXPECT_GT(handedOutInPlace, handedOut / 100 * 99) << "data should not be copied";
}

TEST(Multipart, FindsTheBoundaryOfAFormContentType) {
    const std::string seventy(70, 'b');
    // A boundary of 70 characters is the longest accepted, the same limit the MultipartParser
    // constructor enforces. Quoted values come back without their quotes and escapes, and a
    // missing, empty, unclosed or repeated boundary gives nullopt, as does a type other than
    // form-data.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"Multipart/Form-Data;BOUNDARY=\"a b:c\\\"\"", "a b:c\""},
        {"multipart/form-data; charset=utf-8; boundary=----=_Part_1.2", "----=_Part_1.2"},
        {" multipart/form-data ; boundary=x ; ", "x"},
        {"multipart/form-data; boundary=" + seventy, seventy},
        {"multipart/form-data; boundary=" + seventy + "b", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=\"\"", std::nullopt},
        {"multipart/form-data; boundary=\"abc", std::nullopt},
        {"multipart/form-data; boundary=a; boundary=b", std::nullopt},
        {"multipart/form-data", std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"application/x-www-form-urlencoded", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [contentType, expected] : cases) {
        SCOPED_TRACE(contentType);
        EXPECT_EQ(multipartBoundary(contentType), expected);
    }
}

TEST(Multipart, RefusesMisuse) {
    EXPECT_THROW(MultipartParser(""), std::invalid_argument);
    EXPECT_THROW(MultipartParser(std::string(71, 'b')), std::invalid_argument);
    MultipartParser parser("xyz");
    // The length of 7 leaves out the literal's terminating zero, which a span over the whole array
    // would include. No event is pulled afterwards, so the piece is still pending.
    parser.feed(std::span<const char>("--xyz\r\n", 7));
    // The first piece is not used up yet: a second one would be lost.
    EXPECT_THROW(parser.feed(std::span<const char>("more", 4)), std::logic_error);
}

}  // namespace
}  // namespace nimb::forms
