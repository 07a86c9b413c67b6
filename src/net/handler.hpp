#pragma once
#include "base/prelude.hpp"

#include <functional>

#include "base/named_values.hpp"
#include "net/http.hpp"

namespace nimb::net {

// Route parameters, e.g. the catch-all "filepath" of "/shared/*filepath".
using Params = NamedValues;

using Handler = std::function<Task<void>(ResponseWriter&, Request&, const Params&)>;

// The front handler every request goes to.
using RequestHandler = std::function<Task<void>(ResponseWriter&, Request&)>;

}  // namespace nimb::net
