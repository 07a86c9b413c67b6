#include "forms/forms.hpp"

#include "base/textops.hpp"
#include "forms/multipart_body.hpp"
#include "forms/urlencoded.hpp"

namespace nimb::forms {

namespace {

std::string_view mediaType(std::string_view contentType) {
    return trimSpacesAndTabs(contentType.substr(0, contentType.find(';')));
}

// The value parts of a multipart body, streamed through the parser; file parts are
// drained. Nothing when the body turns out malformed.
net::Task<FormValues> multipartValues(net::Request& request, std::string boundary) {
    MultipartParser parser(std::move(boundary));
    FormValues parts;
    std::size_t held = 0;
    bool keeping = false;
    std::string value;
    for (;;) {
        switch (co_await nextPartEvent(parser, request)) {
            case MultipartParser::Event::PartBegin:
                keeping = !parser.part().filename.has_value();
                value.clear();
                break;
            case MultipartParser::Event::PartData:
                if (!keeping) break;
                held += parser.data().size();
                if (held > formValueCap)
                    throw net::HttpError(413, "413 net::Request Entity Too Large");
                value.append(parser.data().data(), parser.data().size());
                break;
            case MultipartParser::Event::PartEnd:
                if (keeping) parts.add(parser.part().name, std::move(value));
                value = std::string();
                break;
            case MultipartParser::Event::Done:
                co_return parts;
            case MultipartParser::Event::NeedMore:
            case MultipartParser::Event::Error:
                co_return FormValues();
        }
    }
}

}  // namespace

void addUrlEncoded(FormValues& form, std::string_view text) {
    parseUrlEncoded(text, [&form](std::string name, std::string value) {
        form.add(std::move(name), std::move(value));
    });
}

net::Task<const FormValues*> readForm(net::Request& request) {
    auto& cache = request.formCache();
    if (cache) co_return &*cache;
    FormValues form;
    std::string_view type = mediaType(request.header("Content-Type"));
    if (request.hasBody()) {
        if (auto boundary = multipartBoundary(request.header("Content-Type"))) {
            form = co_await multipartValues(request, std::move(*boundary));
        } else if (request.method() == "POST" &&
                   iequals(type, "application/x-www-form-urlencoded")) {
            std::string body = co_await request.readBodyAll(formValueCap);
            addUrlEncoded(form, body);
        }
    }
    addUrlEncoded(form, request.rawQuery());
    cache = std::move(form);
    co_return &*cache;
}

net::Task<std::string> formValue(net::Request& request, std::string_view name) {
    const FormValues* form = co_await readForm(request);
    co_return std::string(form->get(name));
}

}  // namespace nimb::forms
