#include "base/prelude.hpp"

#include "net/field_list.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nimb::net {
namespace {

std::vector<std::string> lines(const FieldList& fields) {
    std::vector<std::string> out;
    for (const Field& field : fields) out.push_back(field.name + ": " + field.value);
    return out;
}

// Cleared and removed fields keep their strings as spare slots: what comes next must never
// show what they held.
TEST(FieldList, ReusedSlotsShowOnlyWhatWasWrittenSince) {
    FieldList fields;
    fields.add("Set-Cookie", "a=1; a long value that leaves the small-string buffer");
    fields.add("Content-Type", "text/plain");
    fields.add("set-cookie", "b=2");
    fields.add("ETag", "\"x\"");

    fields.set("SET-COOKIE", "c=3");  // the first replaced in place, the other removed
    EXPECT_EQ(lines(fields),
              (std::vector<std::string>{"Set-Cookie: c=3", "Content-Type: text/plain",
                                        "ETag: \"x\""}));
    fields.remove("content-type");
    EXPECT_EQ(lines(fields), (std::vector<std::string>{"Set-Cookie: c=3", "ETag: \"x\""}));
    EXPECT_TRUE(fields.find("Content-Type").empty());

    std::string& date = fields.valueToFill("Last-Modified");
    date.append("Tue, 15 Dec 2026 21:00:00 GMT");
    fields.valueToFill("etag").append("\"y\"");
    EXPECT_EQ(fields.find("last-modified"), "Tue, 15 Dec 2026 21:00:00 GMT");
    EXPECT_EQ(fields.find("ETag"), "\"y\"");
    EXPECT_EQ(fields.size(), 3u);

    fields.clear();
    EXPECT_TRUE(fields.empty());
    EXPECT_FALSE(fields.contains("Set-Cookie"));
    fields.add("Host", "example");
    EXPECT_EQ(lines(fields), (std::vector<std::string>{"Host: example"}));

    FieldList moved = std::move(fields);
    EXPECT_EQ(lines(moved), (std::vector<std::string>{"Host: example"}));
    EXPECT_TRUE(fields.empty());  // NOLINT(bugprone-use-after-move): a moved list is empty
}

}  // namespace
}  // namespace nimb::net
