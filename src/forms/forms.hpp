#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <string>
#include <string_view>

#include "base/named_values.hpp"
#include "net/http.hpp"

namespace nimb::forms {

using FormValues = NamedValues;

// Most bytes of form values held in memory for one request; beyond it the answer is 413.
inline constexpr std::size_t formValueCap = 32 * 1024 * 1024;

// Reads the request's form once and keeps it on the request: the body's values first (a
// URL-encoded body of a POST, a multipart/form-data body of any method), then the URL
// query's, so a value in the body wins. File parts are skipped. A body that cannot be
// parsed contributes nothing; HttpError 413 when the values outgrow formValueCap.
net::Task<const FormValues*> readForm(net::Request& request);

// Adds the pairs of a URL-encoded text (a query or a body) to `form`.
void addUrlEncoded(FormValues& form, std::string_view text);

// The first value of a form field, or "" when it is missing.
net::Task<std::string> formValue(net::Request& request, std::string_view name);

}  // namespace nimb::forms
