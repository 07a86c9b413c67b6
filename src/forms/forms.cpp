/*
 * Gathers a request's named values into one list and stores it on the request, so the body is read
 * by the first readForm() and later calls get a pointer to the same list. A multipart body flows
 * from readMultipart() through ValueParts, while a URL-encoded body and the query both pass
 * through addUrlEncoded(). formValue() is a lookup on top of readForm().
 */
#include "forms/forms.hpp"

#include "base/textops.hpp"
#include "forms/multipart_body.hpp"
#include "forms/urlencoded.hpp"

namespace nimb::forms {

namespace {

std::string_view mediaType(std::string_view contentType) {
    return trimSpacesAndTabs(contentType.substr(0, contentType.find(';')));
}

// Keeps the value parts of a multipart body; file parts are drained.
class ValueParts final : public PartVisitor {
  public:
    net::Task<bool> partBegin(const PartHeader& part) override {
        // A filename that is present but empty still marks a file part, so that part is dropped
        // too.
        keeping_ = !part.filename.has_value();
        if (keeping_) reader_.begin();
        co_return true;
    }
    net::Task<bool> partData(std::span<const char> data) override {
        if (keeping_) reader_.append(data);
        co_return true;
    }
    net::Task<bool> partEnd(const PartHeader& part) override {
        if (keeping_) reader_.end(part.name);
        keeping_ = false;
        co_return true;
    }

    FormValues values;

  private:
    // Holds a reference to values, so a ValueParts must stay where it was built.
    ValuePartReader reader_{values, formValueCap};
    bool keeping_ = false;
};

// The value parts of a multipart body; nothing when the body turns out malformed.
net::Task<FormValues> multipartValues(net::Request& request, std::string boundary) {
    ValueParts parts;
    const MultipartEnd end = co_await readMultipart(request, std::move(boundary), parts);
    // Values gathered before the error are discarded too, so a truncated body never yields half a
    // form.
    co_return end == MultipartEnd::complete ? std::move(parts.values) : FormValues();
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
    // Runs for every method and after the body: with a=1 in the body and a=2 in the query, both
    // are kept and a lookup finds 1.
    addUrlEncoded(form, request.rawQuery());
    // Set only once everything is read, so an exception on the way leaves no partial form behind.
    cache = std::move(form);
    co_return &*cache;
}

net::Task<std::string> formValue(net::Request& request, std::string_view name) {
    const FormValues* form = co_await readForm(request);
    co_return std::string(form->get(name));
}

}  // namespace nimb::forms
