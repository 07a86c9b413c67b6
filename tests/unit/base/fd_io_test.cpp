/*
 * Checks that a full write can be read back up to a given limit, and that failures come back as
 * system error codes.
 */
#include "base/prelude.hpp"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/fd_io.hpp"

namespace nimb {
namespace {

TEST(FdIo, WritesEverythingAndReadsUpToTheLimit) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = ::fileno(file);
    std::string data;
    for (int i = 0; i < 30000; ++i) data += static_cast<char>('a' + i % 26);
    ASSERT_FALSE(writeAll(fd, {data.data(), data.size()}));

    struct Case {
        std::size_t limit;
        std::size_t expected;
    };
    // Limits past the 30000 bytes stop at the end of the file and are not an error.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{8193, 8193}, Case{29999, 29999},
                         Case{30000, 30000}, Case{30001, 30000}, Case{1 << 20, 30000}}) {
        // The write and each read move the shared file offset, so it is rewound every time.
        ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
        // Old content must be replaced, even at limit 0, where the result is empty.
        std::string read = "left over";
        EXPECT_FALSE(readUpTo(fd, c.limit, read));
        EXPECT_EQ(read, data.substr(0, c.expected)) << c.limit;
    }
    std::fclose(file);
}

TEST(FdIo, ReportsTheSystemError) {
    std::string read;
    EXPECT_EQ(readUpTo(-1, 10, read), std::errc::bad_file_descriptor);
    EXPECT_EQ(writeAll(-1, {"x", 1}), std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace nimb
