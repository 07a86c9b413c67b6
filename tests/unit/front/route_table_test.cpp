/*
 * Checks a route table that ties a handler to a method and path, but an access rule to the path
 * alone. A lookup returns the two separately, so a path can yield its rule while no handler fits
 * the method. The second test covers registration, where later routes of a path must bring the
 * same rule as the first.
 */
#include "base/prelude.hpp"

#include "front/route_table.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace nimb::front {
namespace {

// Only its presence is tested: the lookups compare the handler with null and don't run it.
net::Task<void> nothing(net::ResponseWriter&, net::Request&, const net::Params&) {
    co_return;
}

std::string fromParam(const net::Request&, const net::Params& params) {
    return std::string(params.get("rest"));
}

TEST(RouteTableTest, EveryMethodOfAPathHasTheRuleOfItsRoutes) {
    RouteTable table;
    table.add("GET", "/files", nothing, AccessRule::signedIn());
    table.add("GET", "/shared/*rest", nothing, AccessRule::folderInPath(fromParam));
    table.add("POST", "/login", nothing, AccessRule::open());
    table.add("DELETE", "/login", nothing, AccessRule::open());

    struct Row {
        std::string_view method, path;
        bool routed;
        const AccessRule::Kind* kind;  // null: no rule
    };
    // Named constants, because the rows point at a kind so that null can stand for no rule.
    const auto open = AccessRule::Kind::open;
    const auto folder = AccessRule::Kind::folder;
    const auto signedIn = AccessRule::Kind::signedIn;
    const Row rows[] = {
        {"GET", "/files", true, &signedIn},
        {"POST", "/files", false, &signedIn},  // 405 later, but still guarded
        {"GET", "/shared/a/contact", true, &folder},
        {"PUT", "/shared/a", false, &folder},
        {"DELETE", "/login", true, &open},
        {"GET", "/filesx", false, nullptr},
        {"GET", "/x/contact", false, nullptr},
    };
    for (const Row& row : rows) {
        const auto found = table.find(row.method, row.path);
        EXPECT_EQ(found.match.handler != nullptr, row.routed) << row.method << ' ' << row.path;
        // Stops the test on a mismatch, since the rule is dereferenced just below.
        ASSERT_EQ(found.access != nullptr, row.kind != nullptr) << row.path;
        if (row.kind) {
            EXPECT_EQ(found.access->kind, *row.kind) << row.path;
        }
    }
    // The wildcard's value keeps its leading slash.
    EXPECT_EQ(table.find("GET", "/shared/a/b").match.params.get("rest"), "/a/b");
}

TEST(RouteTableTest, OnePathCannotHaveTwoRules) {
    RouteTable table;
    table.add("GET", "/x", nothing, AccessRule::folderInField("f"));
    // Accepted because both kind and field are equal; each refused call below differs from the
    // first rule in one or the other.
    EXPECT_NO_THROW(table.add("POST", "/x", nothing, AccessRule::folderInField("f")));
    EXPECT_THROW(table.add("DELETE", "/x", nothing, AccessRule::open()), std::invalid_argument);
    EXPECT_THROW(table.add("PUT", "/x", nothing, AccessRule::folderInField("g")),
                 std::invalid_argument);
    EXPECT_THROW(table.add("PATCH", "/x", nothing, AccessRule::folderReadInField("f")),
                 std::invalid_argument);
}

}  // namespace
}  // namespace nimb::front
