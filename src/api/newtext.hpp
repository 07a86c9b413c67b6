#pragma once
#include "base/prelude.hpp"

#include <ctime>
#include <string>

#include "net/handler.hpp"
#include "share/share.hpp"

namespace nimb::api {

// "text-YYYYMMDD-hhmmss.txt" in local time.
std::string generatedTextName(std::time_t now);

// POST /newtext: the field "text" becomes a new file named "title" (or a generated name)
// in the folder "filepath"; an existing file is never touched.
net::Task<void> newtext(const share::Share& share, net::ResponseWriter& writer, net::Request& request, const net::Params&);

}  // namespace nimb::api
