#include "base/prelude.hpp"

#include <string>

#include <gtest/gtest.h>

#include "files/filesystem.hpp"

namespace nimb::files {
namespace {

// Inode, size, seconds and nine hex digits of nanoseconds: every field shows, so a tag
// changes with any of them.
TEST(EntityTag, NamesInodeSizeAndTimeToTheNanosecond) {
    struct Case {
        FileInfo info;
        std::string tag;
    };
    const Case cases[] = {
        {{.size = 3, .modTime = 0x6b2175ac, .inode = 0xa73c70, .modNanos = 0x82756c6},
         "\"a73c70-3-6b2175ac0082756c6\""},
        {{.size = 0, .modTime = 1, .inode = 1, .modNanos = 0}, "\"1-0-1000000000\""},
        {{.size = 0xffffffffffffffff,
          .modTime = 0x7fffffffffffffff,
          .inode = 0xffffffffffffffff,
          .modNanos = 999999999},
         "\"ffffffffffffffff-ffffffffffffffff-7fffffffffffffff03b9ac9ff\""},
        {{.size = 5, .modTime = 5, .inode = 0, .modNanos = 5}, ""},  // content in memory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(entityTag(c.info), c.tag);
    }
}

}  // namespace
}  // namespace nimb::files
