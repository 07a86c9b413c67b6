#pragma once
#include "base/prelude.hpp"

#include "net/handler.hpp"
#include "share/share.hpp"

namespace nimb::api {

// GET /preview?file=PATH: the 30 x 30 preview of a picture in the share, made on first
// use. Every failure, a refused caller included, is an empty 200 answer.
net::Task<void> previewHandler(const share::Share& share, net::ResponseWriter& writer, net::Request& request,
                               const net::Params& params);

}  // namespace nimb::api
