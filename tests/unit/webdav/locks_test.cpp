/*
 * Exercises the table of WebDAV locks: which requests conflict, who may use a token, when locks
 * expire and how full the table may get. A lock is granted with a token, which later calls present
 * together with a path and an account. Two tests compare the indexed lookups with a plain scan
 * that asks each lock in turn, so a change to the index is checked against the simple rule. Time
 * is real except in the expiry test, which passes its own clock.
 */
#include "base/prelude.hpp"

#include "webdav/dav_path.hpp"
#include "webdav/locks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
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
    // Two things decide: whether the locks touch the same resource, and whether either is
    // exclusive. An infinite lock on /a touches /a/b/c. A depth 0 lock on /a does not touch /a/b,
    // but an infinite request on /a would take in a member already locked.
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
        // A new table for each row, so a lock from one cannot block the next.
        LockTable table;
        ASSERT_TRUE(table.lock(c.held, c.heldExclusive, c.heldInfinite, "", "", 60).lock);
        const auto created = table.lock(c.wanted, c.wantedExclusive, c.wantedInfinite, "", "", 60);
        EXPECT_EQ(created.lock.has_value(), c.granted) << c.held << " then " << c.wanted;
        if (!c.granted) {
            // The conflict names the root of the lock that is held, not the path asked for: /a
            // when /a/b/c was wanted.
            EXPECT_EQ(created.conflictRoot, c.held);
        }
    }
}

TEST(LockTable, UnlockRefreshAndReach) {
    LockTable table;
    const Lock lock = *table.lock("/d", true, true, "<D:href>me</D:href>", "alice", 60).lock;
    EXPECT_TRUE(lock.token.starts_with("urn:uuid:"));
    EXPECT_TRUE(table.tokenReaches(lock.token, "/d/x/y", "alice"));
    // /dx shares the letters of /d but is a sibling, so even an infinite lock does not reach it.
    EXPECT_FALSE(table.tokenReaches(lock.token, "/dx", "alice"));
    EXPECT_EQ(table.reaching("/d/x").size(), 1u);
    // The lock on /d does not cover the root; the second argument adds the locks below the path.
    EXPECT_EQ(table.reaching("/", true).size(), 1u);
    EXPECT_TRUE(table.refresh(lock.token, "/d/x", "alice", 120));  // through a member
    EXPECT_FALSE(table.refresh(lock.token, "/e", "alice", 120));
    // A refused unlock leaves the lock in place, or the successful one two lines down would find
    // nothing. The three results tell a wrong path, an unknown token and success apart.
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
    // The empty account is an account like the others here and gets no special right over a lock
    // held by alice.
    for (const char* other : {"bob", ""}) {
        EXPECT_FALSE(table.tokenReaches(lock.token, "/d", other)) << other;
        EXPECT_FALSE(table.refresh(lock.token, "/d", other, 120)) << other;
        EXPECT_EQ(table.unlock(lock.token, "/d/x", other), LockTable::Unlocked::notOwner);
    }
    // Records what the callback was asked about, and stays empty if it is not called at all.
    std::string askedRoot;
    const auto refuse = [&askedRoot](const std::string& root) {
        askedRoot = root;
        return false;
    };
    EXPECT_EQ(table.unlock(lock.token, "/d/x", "bob", refuse), LockTable::Unlocked::notOwner);
    // The question is about the root, /d, and not the path of the request, /d/x: a right over one
    // member must not be enough to break a lock on the whole tree.
    EXPECT_EQ(askedRoot, "/d");
    // All the refused attempts above have left the lock standing.
    EXPECT_EQ(table.reaching("/d").size(), 1u);
    const auto allow = [](const std::string&) { return true; };
    EXPECT_EQ(table.unlock(lock.token, "/d/x", "bob", allow), LockTable::Unlocked::done);
    EXPECT_TRUE(table.reaching("/d").empty());
}

// The index answers what asking every lock would, in the table's order.
TEST(CoveringLocks, FindWhatEveryLockWouldSay) {
    LockTable table;
    // The set holds two locks on one root with different depths, as well as /a next to /ab. All
    // are shared, because an exclusive one would keep its neighbours from being granted.
    const struct {
        const char* root;
        bool exclusive;
        bool infinite;
    } held[] = {{"/", false, true},      {"/a", false, false},    {"/a", false, true},
                {"/a/b", false, false},  {"/a/b/c", false, true}, {"/ab", false, true},
                {"/x y/é", false, false}};
    for (const auto& h : held)
        ASSERT_TRUE(table.lock(h.root, h.exclusive, h.infinite, "", "", 60).lock);
    // Every path lies below the root, so this returns the whole table, in the order the index is
    // expected to keep.
    const std::vector<Lock> all = table.reaching("/", true);
    ASSERT_EQ(all.size(), std::size(held));
    const CoveringLocks index(all);
    for (const char* path : {"/", "/a", "/a/", "/a/b", "/a/b/c", "/a/b/c/d/e", "/ab", "/ab/c",
                             "/abc", "/b", "/x y/é", "/x y"}) {
        // Asks each lock in turn, which is slow but plainly right, and keeps the order of the
        // table. The lists are compared in order, so an index that finds the right locks in
        // another order fails too.
        std::vector<std::string> expected;
        for (const Lock& lock : all)
            if (lock.covers(path)) expected.push_back(lock.token);
        std::vector<std::string> found;
        for (const Lock* lock : index.covering(path)) found.push_back(lock->token);
        EXPECT_EQ(found, expected) << path;
    }
    // An index built from nothing answers with nothing.
    EXPECT_TRUE(CoveringLocks().covering("/a").empty());
}

TEST(LockTable, OneWinnerAmongConcurrentExclusiveLocks) {
    LockTable table;
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // Each thread goes through the same 200 names, so up to eight ask for a name at about
            // the same time.
            for (int round = 0; round < 200; ++round)
                if (table.lock("/same/" + std::to_string(round), true, false, "", "", 60).lock)
                    ++granted;
        });
    for (auto& thread : threads) thread.join();
    // 1600 requests are made for 200 names, and no lock is given back, so each name has exactly
    // one winner. A larger count would mean that looking for a conflict and adding the lock are
    // not one step.
    EXPECT_EQ(granted.load(), 200);
}

// A clock the test moves by hand.
LockTable::Clock::time_point fakeNow;
// A plain function has no state of its own, so the time it reads is kept in a global that the test
// can move.
LockTable::Clock::time_point readFakeNow() {
    return fakeNow;
}

// Reduces locks to their tokens, which identify them, and keeps the order so that it is compared
// as well.
std::vector<std::string> tokensOf(const std::vector<Lock>& locks) {
    std::vector<std::string> tokens;
    for (const Lock& lock : locks) tokens.push_back(lock.token);
    return tokens;
}

// Expired locks leave without being asked for: a refreshed one by its new time, the others
// by theirs, whichever question comes next.
TEST(LockTable, LocksLeaveWhenTheirTimeIsUp) {
    using std::chrono::seconds;
    // Sets the global to a known start. The seconds noted below count from here.
    fakeNow = LockTable::Clock::time_point{} + std::chrono::hours(1);
    LockTable table({}, &readFakeNow);
    const Lock tree = *table.lock("/t", true, true, "", "alice", 10).lock;
    const Lock file = *table.lock("/f", true, false, "", "alice", 20).lock;
    const Lock renewed = *table.lock("/r", true, false, "", "alice", 10).lock;

    fakeNow += seconds(5);
    // The new time runs from the moment of the refresh, not from the old end: 5 + 30 = 35.
    ASSERT_TRUE(table.refresh(renewed.token, "/r", "alice", 30));  // now due at 35
    fakeNow += seconds(4);                                         // 9
    EXPECT_TRUE(table.tokenReaches(tree.token, "/t/x", "alice"));
    fakeNow += seconds(1);  // 10: the tree's time is up
    // A lock granted for 10 seconds still holds at 9 and is gone at exactly 10, so the end itself
    // is no longer part of its life.
    EXPECT_FALSE(table.tokenReaches(tree.token, "/t/x", "alice"));
    // An exclusive lock for another account succeeds only if the infinite one on /t no longer
    // stands in its way.
    EXPECT_TRUE(table.lock("/t/x", true, false, "", "bob", 60).lock);
    EXPECT_EQ(tokensOf(table.reaching("/f")), std::vector{file.token});
    fakeNow += seconds(10);  // 20: the file's too, not the renewed one
    EXPECT_TRUE(table.reaching("/f").empty());
    // After its end a token is unknown, as if it had never been given out.
    EXPECT_EQ(table.unlock(file.token, "/f", "alice"), LockTable::Unlocked::unknownToken);
    EXPECT_EQ(tokensOf(table.reaching("/r")), std::vector{renewed.token});
    fakeNow += seconds(15);  // 35
    EXPECT_TRUE(table.reaching("/r").empty());
    // A refresh cannot bring back a lock that has expired; the client has to ask for a new one.
    EXPECT_FALSE(table.refresh(renewed.token, "/r", "alice", 30));
}

// Among many locks on a tree whose names sort around '/' ("a!", "a-b", "a.b", "ab" next
// to "a/..."), every question answers what asking each lock would, also after removals.
TEST(LockTable, IndexAnswersWhatEveryLockWould) {
    // The characters !, - and . sort before the slash, so /a!, /a-b and /a.b stand between /a and
    // /a/b in plain string order. A lookup that walks on from /a and stops at the first name not
    // below it would miss /a/b.
    const std::vector<std::string> roots = {"/",        "/a",   "/a!",    "/a-b",  "/a.b",
                                            "/ab",      "/a/b", "/a/b/c", "/a/b!", "/a/bc",
                                            "/a/b/c/d", "/b",   "/b/a",   "/a!/b", "/é/ü"};
    // A fixed seed gives the same locks on every run, so a failure can be repeated.
    std::mt19937 random(7);
    LockTable table;
    std::vector<Lock> all;
    // 600 locks on 15 roots make about 40 per root, with both depths mixed, so one root has to
    // carry many locks.
    for (int i = 0; i < 600; ++i) {
        const std::string& root = roots[random() % roots.size()];
        const bool infinite = random() % 2 == 0;
        // Shared only, so that every lock is granted whatever else is held.
        const auto created = table.lock(root, false, infinite, "", "", 60);
        ASSERT_TRUE(created.lock) << root;
        all.push_back(*created.lock);
    }
    // The roots are joined by paths that hold no lock themselves: some lie below a locked one, /c
    // has nothing near it, and /é has a lock only on its member.
    std::vector<std::string> paths = roots;
    for (const char* more : {"/a/b/c/d/e", "/a/x", "/abc", "/a!/b/c", "/c", "/é"})
        paths.push_back(more);
    const auto check = [&](const char* stage) {
        // The table answers in order of token, while the list was filled in order of creation.
        // Sorting it once here puts each expected list below into the right order.
        std::sort(all.begin(), all.end(),
                  [](const Lock& a, const Lock& b) { return a.token < b.token; });
        for (const std::string& path : paths) {
            for (const bool below : {false, true}) {
                std::vector<std::string> expected;
                // A lock belongs in the answer if it covers the path or, when asked, if its root
                // is the path or lies below it. A lock that meets both conditions is still listed
                // once.
                for (const Lock& lock : all)
                    if (lock.covers(path) || (below && isSameOrBelow(lock.root, path)))
                        expected.push_back(lock.token);
                EXPECT_EQ(tokensOf(table.reaching(path, below)), expected)
                    << stage << ": " << path << (below ? " and below" : "");
            }
            // The root already ends in a slash; adding another would give "//", which no path
            // starts with.
            const std::string prefix = path == "/" ? path : path + "/";
            // True for direct members only. For /a the prefix is /a/, so /a/b counts, /a/b/c has a
            // further slash and does not, and /a!/b does not start with the prefix.
            const auto onMember = [&](const Lock& lock) {
                return lock.root.size() > prefix.size() && lock.root.starts_with(prefix) &&
                       lock.root.find('/', prefix.size()) == std::string::npos;
            };
            std::vector<std::string> expected;
            for (const Lock& lock : all)
                if (lock.covers(path) || onMember(lock)) expected.push_back(lock.token);
            EXPECT_EQ(tokensOf(table.reachingMembers(path)), expected)
                << stage << ": " << path << " and members";
        }
    };
    check("all held");
    // Removes whole subtrees including their top. /a/b! and /a/bc only share letters with /a/b and
    // must stay.
    for (const char* gone : {"/a/b", "/a!"}) {
        table.removeBelow(gone);
        std::erase_if(all, [&](const Lock& lock) { return isSameOrBelow(lock.root, gone); });
    }
    // Takes every third of the remaining locks out one at a time, so removal by token is tested
    // besides removal by path.
    for (std::size_t i = 0; i < all.size(); i += 3) {
        ASSERT_EQ(table.unlock(all[i].token, all[i].root, ""), LockTable::Unlocked::done);
        // An empty token marks the entry as gone. Erasing it here would shift the entries behind
        // it and change which ones the loop visits.
        all[i].token.clear();
    }
    std::erase_if(all, [](const Lock& lock) { return lock.token.empty(); });
    check("after removals");
}

TEST(LockTable, RefusesBeyondItsLimits) {
    // The first limit is the number of locks, and three short ones on separate roots use it up.
    LockTable table(LockLimits{3, 1000});
    for (const char* root : {"/a", "/b", "/c"})
        ASSERT_TRUE(table.lock(root, true, false, "", "", 60).lock);
    const auto full = table.lock("/d", true, false, "", "", 60);
    EXPECT_TRUE(full.tableFull);
    // The refusal carries no lock, and tableFull sets it apart from a conflict.
    EXPECT_FALSE(full.lock);
    // A conflict is still told as such when full.
    EXPECT_EQ(table.lock("/a", true, false, "", "", 60).conflictRoot, "/a");
    table.removeBelow("/a");
    // Taking away /a has freed exactly one place, which this lock fills, so the next request is
    // refused again.
    const Lock room = *table.lock("/d", true, false, "", "", 60).lock;
    EXPECT_TRUE(table.lock("/e", true, false, "", "", 60).tableFull);
    EXPECT_EQ(table.unlock(room.token, "/d", ""), LockTable::Unlocked::done);

    // The texts count too: a long owner fills it sooner, and gives its room back.
    LockTable small(LockLimits{100, 1000});
    const Lock big = *small.lock("/x", true, false, std::string(900, 'o'), "", 60).lock;
    // Only two of 100 places would be used, so the refusal comes from the second limit: the owner
    // texts alone add up to 900 + 100 = 1000.
    EXPECT_TRUE(small.lock("/y", true, false, std::string(100, 'o'), "", 60).tableFull);
    // The same path with an empty owner still fits, so the refusal above depended on the size and
    // left nothing behind.
    EXPECT_TRUE(small.lock("/y", true, false, "", "", 60).lock);
    EXPECT_EQ(small.unlock(big.token, "/x", ""), LockTable::Unlocked::done);
    // Fits only because the unlock has given back the room of the first long owner; the lock on /y
    // is still held.
    EXPECT_TRUE(small.lock("/z", true, false, std::string(900, 'o'), "", 60).lock);
}

TEST(LockTable, TimeoutHeader) {
    EXPECT_EQ(parseTimeout(""), LockTable::defaultTimeout);
    EXPECT_EQ(parseTimeout("Second-100"), 100u);
    // The header is a list in order of preference, and Infinite is granted as the longest time the
    // table allows.
    EXPECT_EQ(parseTimeout("Infinite, Second-4100000000"), LockTable::maxTimeout);
    // A number too large for 32 bits leads to the default and not to the maximum.
    EXPECT_EQ(parseTimeout("Second-99999999999999999"), LockTable::defaultTimeout);
    // An entry that is not understood is passed over for the next one, and the unit is read in any
    // letter case.
    EXPECT_EQ(parseTimeout("junk, second-5"), 5u);
}

}  // namespace
}  // namespace nimb::webdav
