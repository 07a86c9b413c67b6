#pragma once
#include "base/prelude.hpp"

#include <boost/beast/http/basic_parser.hpp>

#include <span>
#include <string>
#include <vector>

#include "net/http.hpp"

namespace nimb::net {

// Beast's request parser, keeping the header in our own form and handing body pieces
// out by view instead of copying them into a body container.
class RequestParser final : public boost::beast::http::basic_parser<true> {
  public:
    RequestParser() {
        // No limit here: handlers that buffer a body apply their own cap and answer 413.
        body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    std::string method;
    std::string target;
    unsigned version = 11;
    FieldList fields;
    bool expectContinue = false;

    // The body piece found by the last put(), empty when it found none.
    std::span<const char> piece;

  private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;

    void on_request_impl(boost::beast::http::verb, string_view methodText, string_view targetText,
                         int httpVersion, error_code&) override {
        method.assign(methodText.data(), methodText.size());
        target.assign(targetText.data(), targetText.size());
        version = static_cast<unsigned>(httpVersion);
    }
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(boost::beast::http::field name, string_view nameText, string_view value,
                       error_code&) override {
        if (name == boost::beast::http::field::expect && iequals(value, "100-continue"))
            expectContinue = true;
        fields.add({nameText.data(), nameText.size()}, {value.data(), value.size()});
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(string_view body, error_code&) override {
        piece = {body.data(), body.size()};
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
        piece = {body.data(), body.size()};
        return body.size();
    }
    void on_finish_impl(error_code&) override {}
};

}  // namespace nimb::net
