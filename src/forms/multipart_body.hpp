#pragma once
#include "base/prelude.hpp"

#include "forms/multipart.hpp"
#include "net/http.hpp"

namespace nimb::forms {

// The parser's next event for a request's body, reading the body as the parser asks for
// more. Never NeedMore: the end of the body settles into Done or Error.
net::Task<MultipartParser::Event> nextPartEvent(MultipartParser& parser, net::Request& request);

}  // namespace nimb::forms
