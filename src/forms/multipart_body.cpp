#include "forms/multipart_body.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

namespace nimb::forms {

namespace {

// A big body is read into a buffer of this size, filled before the parser sees it: file
// data then reaches the visitor in pieces as large as a write batch, which it can write
// from where they lie. A small body gets a buffer of its own size.
constexpr std::size_t kReadBytes = 1024 * 1024;
constexpr std::size_t kSmallestRead = 4 * 1024;

std::size_t readSizeFor(const net::Request& request) {
    const std::optional<std::uint64_t> length = request.contentLength();
    if (!length) return kReadBytes;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(*length, kSmallestRead, kReadBytes));
}

// The body as the parser asks for it, read into a buffer of our own that the parser's
// pieces point into until it asks for more.
class BodyFeed {
  public:
    explicit BodyFeed(net::Request& request)
        : request_(request), size_(readSizeFor(request)),
          buffer_(std::make_unique_for_overwrite<char[]>(size_)) {}

    // The parser's next event. Never NeedMore: the end of the body settles into Done or Error.
    net::Task<MultipartParser::Event> next(MultipartParser& parser) {
        for (;;) {
            const MultipartParser::Event event = parser.next();
            if (event != MultipartParser::Event::NeedMore) co_return event;
            if (ended_) co_return MultipartParser::Event::Error;  // a guard; finish() settles
            const std::size_t got = co_await fill();
            if (got > 0) parser.feed({buffer_.get(), got});
            if (ended_) parser.finish();
        }
    }

  private:
    // Reads until the buffer is full or the body ends; how much it holds.
    net::Task<std::size_t> fill() {
        std::size_t held = 0;
        while (held < size_) {
            const std::size_t got =
                co_await request_.readBodyInto({buffer_.get() + held, size_ - held});
            if (got == 0) {
                ended_ = true;
                break;
            }
            held += got;
        }
        co_return held;
    }

    net::Request& request_;
    std::size_t size_;
    std::unique_ptr<char[]> buffer_;
    bool ended_ = false;
};

}  // namespace

net::Task<MultipartEnd> readMultipart(net::Request& request, std::string boundary,
                                      PartVisitor& visitor) {
    MultipartParser parser(std::move(boundary));
    BodyFeed feed(request);
    for (;;) {
        const MultipartParser::Event event = co_await feed.next(parser);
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
