#pragma once
#include "base/prelude.hpp"

#include <vector>

#include "net/http.hpp"
#include "webdav/context.hpp"
#include "webdav/tree.hpp"

namespace nimb::webdav {

// 207 naming each member that failed, with its status.
net::Task<void> sendFailures(const Dav& dav, const std::vector<TreeFailure>& failures);

// Answers for a tree walk that went wrong: 503 when the server stopped it, 507 when the
// disk's reserve did, else 207 naming what failed; false (and nothing sent) when all went well.
net::Task<bool> sentTreeTrouble(const Dav& dav, const TreeResult& result);

}  // namespace nimb::webdav
