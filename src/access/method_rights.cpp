/*
 * Maps a request method to the right it needs and tests an access mask for that right. The caller
 * combines the two: rightNeeded gives the right, grants checks it against the mask.
 */
#include "access/method_rights.hpp"

#include <array>
#include <utility>

#include "access/account.hpp"

namespace nimb::access {

Right rightNeeded(std::string_view method) {
    static constexpr std::array<std::pair<std::string_view, Right>, 11> table{{
        {"GET", Right::read},
        {"HEAD", Right::read},  // reads what GET reads
        {"PROPFIND", Right::read},
        {"COPY", Right::read},
        {"PUT", Right::write},
        {"POST", Right::write},
        {"MKCOL", Right::write},
        {"PROPPATCH", Right::write},
        {"LOCK", Right::write},
        {"MOVE", Right::write},
        {"DELETE", Right::remove},
    }};
    for (const auto& [name, right] : table)
        if (name == method) return right;
    // Methods outside the table, such as OPTIONS, need no right, and grants then accepts even an
    // empty mask. Names match case-sensitively.
    return Right::none;
}

bool grants(std::string_view mask, Right right) {
    switch (right) {
        case Right::none:
            return true;
        case Right::read:
            // Any of the letters R, W or D is enough to read.
            return !hasNonePermission(mask);
        case Right::write:
            return hasWritePermission(mask);
        case Right::remove:
            return hasDeletePermission(mask);
    }
    return false;
}

// COPY needs only read in the table above, although it also writes a second path; this tells which
// methods have such a destination.
bool writesDestination(std::string_view method) {
    return method == "COPY" || method == "MOVE";
}

}  // namespace nimb::access
