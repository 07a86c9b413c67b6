// Cookie lookup: the first input line is the cookie name, each further line one Cookie
// header of the request.
#include "base/prelude.hpp"

#include <vector>

#include "fuzz_check.hpp"
#include "net/http.hpp"

namespace {

using namespace nimb;

net::Request requestWithCookies(std::string_view fieldName, std::string_view lines) {
    net::Request::Init init;
    init.method = "GET";
    init.target = "/";
    init.fields.add("X-Cookie", "decoy=1");
    while (!lines.empty()) init.fields.add(fieldName, fuzz::takeLine(lines));
    return net::Request(std::move(init));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view input = fuzz::asText(data, size);
    const std::string_view name = fuzz::takeLine(input);

    const net::Request request = requestWithCookies("Cookie", input);
    const auto value = request.cookie(name);
    FUZZ_CHECK(requestWithCookies("cOOKIE", input).cookie(name) == value);
    if (!value) return 0;

    // A value never spans pairs, and comes from a Cookie header, not another field.
    FUZZ_CHECK(value->find(';') == std::string::npos);
    FUZZ_CHECK(name.find_first_of(";=") == std::string_view::npos);
    bool found = false;
    for (const auto& field : request.headers())
        found = found || (field.name == "Cookie" && field.value.find(*value) != std::string::npos);
    FUZZ_CHECK(found);
    return 0;
}
