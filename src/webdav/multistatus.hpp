#pragma once
#include "base/prelude.hpp"

#include <vector>

#include "net/http.hpp"
#include "webdav/tree.hpp"

namespace nimb::webdav {

// 207 naming each member that failed, with its status.
net::Task<void> sendFailures(net::ResponseWriter& writer, const std::vector<TreeFailure>& failures);

}  // namespace nimb::webdav
