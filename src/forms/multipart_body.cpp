#include "forms/multipart_body.hpp"

namespace nimb::forms {

namespace {

// The parser's next event, reading the body as the parser asks for more. Never NeedMore:
// the end of the body settles into Done or Error.
net::Task<MultipartParser::Event> nextEvent(MultipartParser& parser, net::Request& request) {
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

}  // namespace

net::Task<MultipartEnd> readMultipart(net::Request& request, std::string boundary,
                                      PartVisitor& visitor) {
    MultipartParser parser(std::move(boundary));
    for (;;) {
        const MultipartParser::Event event = co_await nextEvent(parser, request);
        bool readOn = true;
        switch (event) {
            case MultipartParser::Event::PartBegin:
                readOn = co_await visitor.partBegin(parser.part());
                break;
            case MultipartParser::Event::PartData:
                readOn = co_await visitor.partData(parser.data());
                break;
            case MultipartParser::Event::PartEnd:
                readOn = co_await visitor.partEnd(parser.part());
                break;
            case MultipartParser::Event::Done:
                co_return MultipartEnd::complete;
            case MultipartParser::Event::NeedMore:
            case MultipartParser::Event::Error:
                co_return MultipartEnd::malformed;
        }
        if (!readOn) co_return MultipartEnd::stopped;
    }
}

void ValuePartReader::append(std::span<const char> data) {
    held_ += data.size();
    if (held_ > cap_) throw net::HttpError(413, "413 Request Entity Too Large");
    value_.append(data.data(), data.size());
}

void ValuePartReader::end(const std::string& name) {
    into_.add(name, std::move(value_));
    value_ = std::string();
}

}  // namespace nimb::forms
