#include "base/prelude.hpp"

#include "webdav/locks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace nimb::webdav {
namespace {

TEST(LockTable, ConflictsFollowScopeAndDepth) {
    struct Case {
        const char* held;
        bool heldExclusive;
        bool heldInfinite;
        const char* wanted;
        bool wantedExclusive;
        bool wantedInfinite;
        bool granted;
    };
    const Case cases[] = {
        {"/a", true, false, "/a", true, false, false},
        {"/a", true, false, "/a", false, false, false},
        {"/a", false, false, "/a", false, false, true},  // shared with shared
        {"/a", false, false, "/a", true, false, false},
        {"/a", true, true, "/a/b/c", true, false, false},  // below an infinite lock
        {"/a", true, false, "/a/b", true, false, true},    // depth 0 holds /a only
        {"/a/b", true, false, "/a", true, false, true},    // a member locked, the folder not
        {"/a/b", true, false, "/a", true, true, false},    // unless the new lock takes members
        {"/a", true, true, "/ab", true, true, true},       // a sibling that shares a prefix
    };
    for (const Case& c : cases) {
        LockTable table;
        ASSERT_TRUE(table.lock(c.held, c.heldExclusive, c.heldInfinite, "", "", 60).lock);
        const auto created = table.lock(c.wanted, c.wantedExclusive, c.wantedInfinite, "", "", 60);
        EXPECT_EQ(created.lock.has_value(), c.granted) << c.held << " then " << c.wanted;
        if (!c.granted) {
            EXPECT_EQ(created.conflictRoot, c.held);
        }
    }
}

TEST(LockTable, UnlockRefreshAndReach) {
    LockTable table;
    const Lock lock = *table.lock("/d", true, true, "<D:href>me</D:href>", "alice", 60).lock;
    EXPECT_TRUE(lock.token.starts_with("urn:uuid:"));
    EXPECT_TRUE(table.tokenReaches(lock.token, "/d/x/y", "alice"));
    EXPECT_FALSE(table.tokenReaches(lock.token, "/dx", "alice"));
    EXPECT_EQ(table.reaching("/d/x").size(), 1u);
    EXPECT_EQ(table.reaching("/", true).size(), 1u);
    EXPECT_TRUE(table.refresh(lock.token, "/d/x", "alice", 120));  // through a member
    EXPECT_FALSE(table.refresh(lock.token, "/e", "alice", 120));
    EXPECT_EQ(table.unlock(lock.token, "/e", "alice"), LockTable::Unlocked::notCovering);
    EXPECT_EQ(table.unlock("urn:uuid:none", "/d", "alice"), LockTable::Unlocked::unknownToken);
    EXPECT_EQ(table.unlock(lock.token, "/d/x", "alice"), LockTable::Unlocked::done);
    EXPECT_TRUE(table.reaching("/d").empty());
}

// A token is its account's alone: to anyone else it reaches nothing and renews nothing, and
// it unlocks only for one allowed to break the lock (asked with the lock's root).
TEST(LockTable, TokensBelongToTheirAccount) {
    LockTable table;
    const Lock lock = *table.lock("/d", true, true, "", "alice", 60).lock;
    EXPECT_EQ(lock.account, "alice");
    for (const char* other : {"bob", ""}) {
        EXPECT_FALSE(table.tokenReaches(lock.token, "/d", other)) << other;
        EXPECT_FALSE(table.refresh(lock.token, "/d", other, 120)) << other;
        EXPECT_EQ(table.unlock(lock.token, "/d/x", other), LockTable::Unlocked::notOwner);
    }
    std::string askedRoot;
    const auto refuse = [&askedRoot](const std::string& root) {
        askedRoot = root;
        return false;
    };
    EXPECT_EQ(table.unlock(lock.token, "/d/x", "bob", refuse), LockTable::Unlocked::notOwner);
    EXPECT_EQ(askedRoot, "/d");
    EXPECT_EQ(table.reaching("/d").size(), 1u);
    const auto allow = [](const std::string&) { return true; };
    EXPECT_EQ(table.unlock(lock.token, "/d/x", "bob", allow), LockTable::Unlocked::done);
    EXPECT_TRUE(table.reaching("/d").empty());
}

// The index answers what asking every lock would, in the table's order.
TEST(CoveringLocks, FindWhatEveryLockWouldSay) {
    LockTable table;
    const struct {
        const char* root;
        bool exclusive;
        bool infinite;
    } held[] = {{"/", false, true},      {"/a", false, false},    {"/a", false, true},
                {"/a/b", false, false},  {"/a/b/c", false, true}, {"/ab", false, true},
                {"/x y/é", false, false}};
    for (const auto& h : held)
        ASSERT_TRUE(table.lock(h.root, h.exclusive, h.infinite, "", "", 60).lock);
    const std::vector<Lock> all = table.reaching("/", true);
    ASSERT_EQ(all.size(), std::size(held));
    const CoveringLocks index(all);
    for (const char* path : {"/", "/a", "/a/", "/a/b", "/a/b/c", "/a/b/c/d/e", "/ab", "/ab/c",
                             "/abc", "/b", "/x y/é", "/x y"}) {
        std::vector<std::string> expected;
        for (const Lock& lock : all)
            if (lock.covers(path)) expected.push_back(lock.token);
        std::vector<std::string> found;
        for (const Lock* lock : index.covering(path)) found.push_back(lock->token);
        EXPECT_EQ(found, expected) << path;
    }
    EXPECT_TRUE(CoveringLocks().covering("/a").empty());
}

TEST(LockTable, OneWinnerAmongConcurrentExclusiveLocks) {
    LockTable table;
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round)
                if (table.lock("/same/" + std::to_string(round), true, false, "", "", 60).lock)
                    ++granted;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(granted.load(), 200);
}

TEST(LockTable, TimeoutHeader) {
    EXPECT_EQ(parseTimeout(""), LockTable::defaultTimeout);
    EXPECT_EQ(parseTimeout("Second-100"), 100u);
    EXPECT_EQ(parseTimeout("Infinite, Second-4100000000"), LockTable::maxTimeout);
    EXPECT_EQ(parseTimeout("Second-99999999999999999"), LockTable::defaultTimeout);
    EXPECT_EQ(parseTimeout("junk, second-5"), 5u);
}

}  // namespace
}  // namespace nimb::webdav
