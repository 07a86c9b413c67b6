#pragma once
#include "base/prelude.hpp"

#include <string>
#include <vector>

#include "net/task.hpp"
#include "webdav/context.hpp"

// Before a change: the If header must hold (else 412), and every lock that reaches what
// the change touches must have its token in a list of the header that held (else 423).
namespace nimb::webdav {

struct Touched {
    std::string path;
    bool members = false;  // the members below count too (deleting or replacing a tree)
};

// True when the change may go ahead; otherwise the answer has been sent.
net::Task<bool> mayChange(Dav& dav, const std::vector<Touched>& touched);

// The If header alone (for methods that change nothing locked): true when it is absent or
// holds; otherwise answered with 400 or 412.
net::Task<bool> ifHeaderHolds(Dav& dav);

}  // namespace nimb::webdav
