/*
 * Checks that the input buffer keeps unread bytes intact while it moves, grows and shrinks its
 * storage.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include <string>

#include "net/input_buffer.hpp"

namespace nimb::net {
namespace {

std::string text(std::span<const char> bytes) {
    return {bytes.data(), bytes.size()};
}

void put(InputBuffer& buffer, std::string_view bytes) {
    // Bytes become readable only through commit, which must follow the copy.
    auto space = buffer.writable(bytes.size());
    std::copy(bytes.begin(), bytes.end(), space.begin());
    buffer.commit(bytes.size());
}

TEST(InputBuffer, KeepsUnreadBytesAcrossGrowthAndCompaction) {
    InputBuffer buffer(8);
    put(buffer, "GET / HT");
    // Leaves 4 bytes unread. The next 10 make 14, more than the 8 that compacting alone could
    // offer.
    buffer.consume(4);
    put(buffer, "TP/1.1\r\n\r\n");  // compacts, then grows past the initial size
    EXPECT_EQ(text(buffer.readable()), "/ HTTP/1.1\r\n\r\n");
    EXPECT_GE(buffer.capacity(), buffer.size());
}

TEST(InputBuffer, ShrinkReturnsToInitialSizeKeepingPipelinedBytes) {
    InputBuffer buffer(8);
    put(buffer, std::string(100, 'x'));
    // The 3 bytes left fit into the initial 8, so shrink can return to that size.
    buffer.consume(97);
    buffer.shrink();
    EXPECT_EQ(buffer.capacity(), 8u);
    EXPECT_EQ(text(buffer.readable()), "xxx");
    buffer.consume(3);
    EXPECT_TRUE(buffer.empty());
}

}  // namespace
}  // namespace nimb::net
