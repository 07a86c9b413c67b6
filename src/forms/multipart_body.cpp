#include "forms/multipart_body.hpp"

namespace nimb::forms {

net::Task<MultipartParser::Event> nextPartEvent(MultipartParser& parser, net::Request& request) {
    bool bodyEnded = false;
    for (;;) {
        const MultipartParser::Event event = parser.next();
        if (event != MultipartParser::Event::NeedMore) co_return event;
        if (bodyEnded) co_return MultipartParser::Event::Error;  // a guard; finish() settles
        std::span<const char> piece = co_await request.readBody();
        if (piece.empty()) {
            bodyEnded = true;
            parser.finish();
        } else {
            parser.feed(piece);
        }
    }
}

}  // namespace nimb::forms
