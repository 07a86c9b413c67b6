// The request line's method and target: the first input line is the method, the rest the
// target. Also percent-decoding on its own, in both '+' readings.
#include "base/prelude.hpp"

#include <algorithm>

#include "fuzz_check.hpp"
#include "base/url_escape.hpp"
#include "net/http.hpp"
#include "net/httputil.hpp"

namespace {

using namespace nimb;

void checkRequest(std::string_view method, std::string_view target) {
    net::Request::Init init;
    init.method = std::string(method);
    init.target = std::string(target);
    try {
        const net::Request request(std::move(init));
        FUZZ_CHECK(request.target() == target);
        const std::string_view query = request.rawQuery();
        if (!query.empty()) {
            FUZZ_CHECK(target.ends_with(query));
            FUZZ_CHECK(target[target.size() - query.size() - 1] == '?');
        }
        if (target.starts_with('/')) {  // origin form: the path is all before the first '?'
            FUZZ_CHECK(net::percentDecode(target.substr(0, target.find('?'))) == request.path());
        }
        // Whatever the path decoded to survives the escaper used for links and redirects.
        FUZZ_CHECK(net::percentDecode(escapePath(request.path())) == request.path());
    } catch (const net::HttpError& error) {
        FUZZ_CHECK(error.status() == 400);
    }
}

void checkPercentDecode(std::string_view text) {
    const auto literal = net::percentDecode(text);
    const auto spaced = net::percentDecode(text, net::PlusSign::space);
    FUZZ_CHECK(literal.has_value() == spaced.has_value());
    if (!literal) return;
    // Each escape turns three characters into one.
    const auto escapes = static_cast<std::size_t>(std::count(text.begin(), text.end(), '%'));
    FUZZ_CHECK(literal->size() == text.size() - 2 * escapes);
    // '+' is only ever read outside an escape, so reading it as a space is the same as
    // replacing it before decoding.
    std::string plusAsSpace(text);
    std::replace(plusAsSpace.begin(), plusAsSpace.end(), '+', ' ');
    FUZZ_CHECK(net::percentDecode(plusAsSpace) == spaced);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view input = fuzz::asText(data, size);
    checkPercentDecode(input);
    const std::string_view method = fuzz::takeLine(input);
    checkRequest(method, input);
    return 0;
}
