#pragma once
#include "base/prelude.hpp"

#include "net/http.hpp"
#include "net/multipart.hpp"

namespace nimb::net {

// The parser's next event for a request's body, reading the body as the parser asks for
// more. Never NeedMore: the end of the body settles into Done or Error.
Task<MultipartParser::Event> nextPartEvent(MultipartParser& parser, Request& request);

}  // namespace nimb::net
