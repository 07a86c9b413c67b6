// multipart/form-data bodies, fed in pieces. Input: the Content-Type value, '\n', then a
// line whose first byte picks the part header cap and whose other bytes are the piece
// lengths (each modulo 64, used in turn), then the body. The pieced reading must give
// exactly what reading the whole body in one piece gives.
#include "base/prelude.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "forms/multipart.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace nimb;
using Event = forms::MultipartParser::Event;

// The piece lengths to feed, in turn; empty means the whole body at once.
class Cutter {
  public:
    explicit Cutter(std::string_view lengths) : lengths_(lengths) {}

    std::size_t nextLength(std::size_t left) {
        if (lengths_.empty()) return left;
        std::size_t n = static_cast<unsigned char>(lengths_[turn_++ % lengths_.size()]) % 64;
        // One empty piece in a row is a case worth feeding; more would never end.
        if (n == 0 && lastWasEmpty_) n = 1;
        lastWasEmpty_ = n == 0;
        return std::min(n, left);
    }

  private:
    std::string_view lengths_;
    std::size_t turn_ = 0;
    bool lastWasEmpty_ = false;
};

// Every event in order, the data of a part joined however it came: "name[file]{type}=data|".
std::string readAll(const std::string& boundary, std::size_t maxHeaderBytes, std::string_view body,
                    Cutter cutter) {
    forms::MultipartParser parser(boundary, maxHeaderBytes);
    std::string out;
    bool inPart = false;
    bool finished = false;
    // Each call either moves through the body or ends; a generous bound catches a loop.
    const std::size_t maxSteps = 8 * body.size() + 64;
    for (std::size_t step = 0;; ++step) {
        FUZZ_CHECK(step < maxSteps);
        const Event event = parser.next();
        FUZZ_CHECK(parser.buffered() <= parser.bufferLimit());
        switch (event) {
            case Event::NeedMore: {
                FUZZ_CHECK(!finished);
                if (body.empty()) {
                    parser.finish();
                    finished = true;
                    break;
                }
                const std::size_t n = cutter.nextLength(body.size());
                parser.feed({body.data(), n});
                body.remove_prefix(n);
                break;
            }
            case Event::PartBegin: {
                FUZZ_CHECK(!inPart);
                inPart = true;
                const forms::PartHeader& part = parser.part();
                out += part.name;
                if (part.filename) out += "[" + *part.filename + "]";
                out += "{" + part.contentType + "}=";
                break;
            }
            case Event::PartData:
                FUZZ_CHECK(inPart && !parser.data().empty());
                out.append(parser.data().data(), parser.data().size());
                break;
            case Event::PartEnd:
                FUZZ_CHECK(inPart);
                inPart = false;
                out += "|";
                break;
            case Event::Done:
            case Event::Error:
                FUZZ_CHECK(event == Event::Error || !inPart);
                if (event == Event::Error) out += "Error(" + std::string(parser.error()) + ")";
                FUZZ_CHECK(parser.next() == event);  // a finished parser stays finished
                return out;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view input = fuzz::asText(data, size);
    const auto boundary = forms::multipartBoundary(fuzz::takeLine(input));
    if (!boundary) return 0;
    FUZZ_CHECK(!boundary->empty() && boundary->size() <= 70);

    std::string_view cuts = fuzz::takeLine(input);
    std::size_t maxHeaderBytes = 16 * 1024;
    if (!cuts.empty()) {
        // Small caps reach the header size limit; 0 keeps the default.
        if (const auto pick = static_cast<unsigned char>(cuts.front())) maxHeaderBytes = pick;
        cuts.remove_prefix(1);
    }

    const std::string whole = readAll(*boundary, maxHeaderBytes, input, Cutter({}));
    const std::string pieced = readAll(*boundary, maxHeaderBytes, input, Cutter(cuts));
    if (whole != pieced) {
        std::fprintf(stderr, "whole:  %s\npieced: %s\n", whole.c_str(), pieced.c_str());
        FUZZ_CHECK(whole == pieced);
    }
    return 0;
}
