/*
 * Checks on real files how a size-limited log sink creates, rolls, numbers and prunes its files.
 * Each test works in its own temporary folder, gets a logger over a new sink from the fixture,
 * writes records of one fixed length and flushes before it compares file names and contents. The
 * fixed length lets a byte limit be read as a count of records.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

#include "base/rolling_file_sink.hpp"
#include "support/temp_dir.hpp"

namespace nimb::log {
namespace {

namespace fs = std::filesystem;

class RollingFileSinkTest : public ::testing::Test {
  protected:
    // Records of 10 bytes with the line end: "rec-NNNN\r\n".
    std::unique_ptr<spdlog::logger> logger(std::uint64_t maxBytes, std::size_t maxRolled) {
        auto sink = std::make_shared<RollingFileSink>((folder / "sub" / "ops.log").string(),
                                                      maxBytes, maxRolled);
        // The bare pattern leaves out time and level, and the line end is given outright, so eight
        // characters make 10 bytes whatever the platform's own line end is.
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "%v", spdlog::pattern_time_type::local, "\r\n"));
        return std::make_unique<spdlog::logger>("roll", sink);
    }
    std::set<std::string> files() const {
        std::set<std::string> names;
        // The iterator throws if the folder does not exist, so call this only after a record has
        // been written or the folder made by hand.
        for (const auto& entry : fs::directory_iterator(folder / "sub"))
            names.insert(entry.path().filename().string());
        return names;
    }
    std::string read(const std::string& name) const {
        // Binary mode keeps "\r\n" as it is on disk. A file that cannot be opened reads as an
        // empty string.
        std::ifstream in(folder / "sub" / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    test::TempDir tmp;
    const fs::path folder = tmp / "logs";  // made by the first record
};

TEST_F(RollingFileSinkTest, MadeWithTheFirstRecordOnly) {
    {
        auto log = logger(1000, 3);
        // A flush without records, and the end of the logger after it, must leave no folder
        // behind.
        log->flush();
    }
    EXPECT_FALSE(fs::exists(folder));
    auto log = logger(1000, 3);
    log->info("rec-0001");
    log->flush();
    EXPECT_EQ(read("ops.log"), "rec-0001\r\n");
}

TEST_F(RollingFileSinkTest, RollsBeforeTheRecordThatFindsTheFileFull) {
    auto log = logger(30, 100);  // three records fill a file
    // Records 4 and 7 find 30 bytes in the file and roll it first, so the live file ends with
    // record 7 alone.
    for (int i = 1; i <= 7; ++i) log->info("rec-{:04}", i);
    log->flush();
    EXPECT_EQ(files(), (std::set<std::string>{"1.ops.log", "2.ops.log", "ops.log"}));
    EXPECT_EQ(read("1.ops.log"), "rec-0001\r\nrec-0002\r\nrec-0003\r\n");
    EXPECT_EQ(read("2.ops.log"), "rec-0004\r\nrec-0005\r\nrec-0006\r\n");
    EXPECT_EQ(read("ops.log"), "rec-0007\r\n");
}

TEST_F(RollingFileSinkTest, NumbersFollowTheHighestAndOnlyTheNewestAreKept) {
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "sub" / "7.ops.log") << "old";
    std::ofstream(folder / "sub" / "x.ops.log") << "not a roll";
    std::ofstream(folder / "sub" / "ops.log") << "rec-0000\r\nrec-0000\r\nrec-0000\r\n";
    auto log = logger(30, 3);
    // Records 1, 4 and 7 each cause a roll. That makes four numbered files with the old one, one
    // above the limit of 3; "x.ops.log" has no number, so it is neither counted nor removed.
    for (int i = 1; i <= 9; ++i) log->info("rec-{:04}", i);
    log->flush();
    // The existing full file rolled to 8, then 9 and 10 followed; 7 went with the limit.
    EXPECT_EQ(files(), (std::set<std::string>{"8.ops.log", "9.ops.log", "10.ops.log", "ops.log",
                                              "x.ops.log"}));
    EXPECT_EQ(read("8.ops.log"), "rec-0000\r\nrec-0000\r\nrec-0000\r\n");
    EXPECT_EQ(read("10.ops.log"), "rec-0004\r\nrec-0005\r\nrec-0006\r\n");
}

}  // namespace
}  // namespace nimb::log
