/*
 * Checks how Share turns client paths into places on disk and which callers may see them. The
 * fixture builds a tree with links, and each test makes its own Share over it, where the second
 * constructor argument tells whether links may leave their top-level folder. The same rule is
 * followed through opening, changing and listing, since each of these could otherwise reach
 * another folder through a link. The remaining tests cover visibility by access mask, path
 * conversion and the mapping from errors to HTTP statuses.
 */
#include "share/share.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "share/folder_stream.hpp"
#include "support/share_tree.hpp"

namespace nimb::share {
namespace {

// The share tree with links of every other kind: absolute ones inside and out of their
// top-level folder, a dangling one, and one among the root's own entries.
class ShareTest : public ::testing::Test {
  protected:
    ShareTest() {
        // This folder lies beside share, so a link to it leaves the whole share and not just docs.
        dir_.write("outside/x.txt", "outside");
        dir_.symlink((dir_ / "share/docs/sub").string(), "share/docs/abs_in");
        dir_.symlink((dir_ / "outside").string(), "share/docs/abs_out");
        dir_.symlink("missing", "share/docs/dangling");
        dir_.symlink("docs", "share/top_link");
    }

    // The guest reads all but priv; u has a mask on docs only.
    test::ShareTree tree_{"::r:priv:|u:pw::docs:rwd"};
    // Both references point into tree_, which must stay declared before them because members are
    // initialized in declaration order.
    const test::TempDir& dir_ = tree_.dir;
    const access::Authority& authority_ = tree_.authority;
};

// Reads from offset 0 without moving the descriptor's position. At most 64 bytes come back, and a
// failed read gives an empty string just as an empty file does.
std::string contentOf(int fd) {
    char buffer[64];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

TEST_F(ShareTest, LinksReachOnlyTheirOwnTopLevelFolder) {
    struct Case {
        const char* path;
        const char* content;  // nullptr: absent while links must stay inside
    };
    const std::vector<Case> cases = {
        {"/docs/a.txt", "a"},
        {"/docs/in/b.txt", "b"},
        {"/docs/abs_in/b.txt", "b"},  // absolute, yet inside: judged on what was opened
        {"/docs/out/secret.txt", nullptr},
        {"/docs/abs_out/x.txt", nullptr},
        {"/top_link/a.txt", nullptr},  // a root entry that is a link leads out of itself
    };
    const Share confined((dir_ / "share").string(), false, authority_);
    // The same tree with links allowed everywhere. Each path must open here, which proves that the
    // refusals by confined come from the rule and not from a missing file.
    const Share open((dir_ / "share").string(), true, authority_);
    for (const Case& c : cases) {
        UniqueFd fd;
        const std::error_code error = confined.open(c.path, O_RDONLY, fd);
        if (c.content == nullptr) {
            // A refused link gives the same error as an absent name, so the answer does not reveal
            // that something exists behind it.
            EXPECT_EQ(error, std::errc::no_such_file_or_directory) << c.path;
            EXPECT_LT(fd.get(), 0) << c.path;
            EXPECT_FALSE(confined.stat(c.path)) << c.path;
        } else {
            ASSERT_FALSE(error) << c.path << ": " << error.message();
            EXPECT_EQ(contentOf(fd.get()), c.content) << c.path;
        }
        UniqueFd anywhere;
        EXPECT_FALSE(open.open(c.path, O_RDONLY, anywhere)) << c.path;
    }
    UniqueFd topLink;
    // O_PATH asks for a mere handle without reading, and the rule holds for that as well.
    EXPECT_EQ(confined.open("/top_link", O_PATH, topLink), std::errc::no_such_file_or_directory);
    const auto folder = confined.stat("/docs/in");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->isDir);
    EXPECT_TRUE(confined.stat("/"));
    // The length 12 covers the 11 characters of /docs/a.txt and the NUL. Treated as a C string,
    // the path would name an existing file and be found.
    EXPECT_FALSE(confined.stat(std::string("/docs/a.txt\0x", 12)));  // NUL never cuts a name
}

TEST_F(ShareTest, ChangesAreJudgedOnTheNearestPlaceThatExists) {
    const Share share((dir_ / "share").string(), false, authority_);
    struct Case {
        const char* path;
        bool leadsOut;
    };
    // A target need not exist yet, so its closest existing ancestor decides. For
    // /docs/new/deeper/file that is /docs, which is inside; for /docs/out/a/b/c it is the link
    // /docs/out, which leads away.
    for (const Case& c : std::vector<Case>{
             {"/docs/new.txt", false},
             {"/docs/new/deeper/file", false},
             {"/docs/in/new", false},
             {"/docs/dangling", false},  // replaced, never written through
             {"/docs/out/new", true},
             {"/docs/out/a/b/c", true},
             {"/docs/abs_out/new", true},
             {"/top_link/new", true},
             {"/new-top", false},
         })
        EXPECT_EQ(share.changeLeadsOut(c.path), c.leadsOut) << c.path;
    const Share anywhere((dir_ / "share").string(), true, authority_);
    EXPECT_FALSE(anywhere.changeLeadsOut("/docs/out/new"));
    // Where changes act: the folder opened by the rule, and the entry's name in it.
    Share::Place place;
    ASSERT_FALSE(share.placeForChange("/docs/in/new.txt", place));
    EXPECT_EQ(place.name, "new.txt");
    // Unlike open(), a change through such a link is reported as denied, while a missing parent
    // folder is reported as missing. statusOf turns these into 403 and 409.
    EXPECT_EQ(share.placeForChange("/docs/out/new.txt", place), std::errc::permission_denied);
    EXPECT_EQ(share.placeForChange("/docs/none/new.txt", place),
              std::errc::no_such_file_or_directory);
    // The root is not an entry in a folder of the share, so there is no place to return for it.
    EXPECT_TRUE(share.placeForChange("/", place));
    // The entry itself counts: a link exists even when its target does not.
    EXPECT_TRUE(share.entryExists("/docs/dangling"));
    EXPECT_FALSE(share.entryExists("/docs/none"));
}

TEST_F(ShareTest, CallersSeeOnlyTopLevelFoldersTheyHaveAMaskOn) {
    const Share share((dir_ / "share").string(), false, authority_);
    // In the root the entry's name decides. Further down the top-level folder of the path does, so
    // "anything" is visible under docs without existing.
    EXPECT_TRUE(share.visibleTo("", "/", "docs"));
    EXPECT_FALSE(share.visibleTo("", "/", "priv"));
    EXPECT_TRUE(share.visibleTo("", "/docs/sub", "anything"));
    EXPECT_FALSE(share.visibleTo("", "/priv", "secret.txt"));
    // The path begins with docs but resolves to priv; judging by its first component would let the
    // guest see the file.
    EXPECT_FALSE(share.visibleTo("", "/docs/../priv", "secret.txt"));
    EXPECT_EQ(share.maskOf("u", "/docs/a.txt"), "RWD");
    // The guest's read mask does not carry over to u, whose rule names docs alone.
    EXPECT_EQ(share.maskOf("u", "/priv"), "");
    const Share::FolderView root = share.viewOf("u", "/");
    EXPECT_TRUE(root.shows("docs"));
    EXPECT_FALSE(root.shows("priv"));
}

TEST_F(ShareTest, PathsBetweenClientAndDisk) {
    const std::string root = (dir_ / "share").string();
    // The trailing slash must not survive, or the root would not match and joined paths would hold
    // two slashes.
    const Share share(root + "/", false, authority_);
    EXPECT_EQ(share.diskPath("/"), root);
    EXPECT_EQ(share.diskPath("/docs/a.txt"), root + "/docs/a.txt");
    EXPECT_FALSE(share.diskPath(std::string("/a\0b", 4)));
    EXPECT_EQ(share.clientPathOf(root + "/docs/a.txt"), "/docs/a.txt");
    EXPECT_EQ(share.clientPathOf(root), "/");
    EXPECT_EQ(parentOf("/a/b"), "/a");
    EXPECT_EQ(parentOf("/a"), "/");
    // The root is its own parent, so a loop that climbs with parentOf has to end at "/" itself.
    EXPECT_EQ(parentOf("/"), "/");
    EXPECT_EQ(childOf("/", "a"), "/a");
    EXPECT_EQ(childOf("/a", "b"), "/a/b");
    EXPECT_THROW(Share((dir_ / "none").string(), false, authority_), std::system_error);
}

TEST(ShareStatus, OneMapFromErrorsToAnswers) {
    struct Case {
        std::errc error;
        unsigned read;
        unsigned change;
    };
    // The same error can need two answers. A missing name is 404 for a read, but for a change it
    // is 409, the conflict of a parent folder that is not there; a full disk is 507 just for
    // changes.
    for (const Case& c : std::vector<Case>{
             {std::errc::no_such_file_or_directory, 404, 409},
             {std::errc::not_a_directory, 404, 409},
             {std::errc::permission_denied, 403, 403},
             {std::errc::operation_not_permitted, 403, 403},
             {std::errc::read_only_file_system, 403, 403},
             {std::errc::no_space_on_device, 500, 507},
             {std::errc::filename_too_long, 404, 414},
             {std::errc::too_many_files_open, 503, 503},
             {std::errc::io_error, 500, 500},
         }) {
        const std::error_code error = std::make_error_code(c.error);
        EXPECT_EQ(statusOf(error, Act::read), c.read) << error.message();
        EXPECT_EQ(statusOf(error, Act::change), c.change) << error.message();
    }
}

TEST_F(ShareTest, FolderStreamLeavesOutWhatLinksMayNotReach) {
    const Share share((dir_ / "share").string(), false, authority_);
    // With parts of at most 100 entries, 250 files take at least three calls to next(), so the
    // position has to carry over between them.
    for (int i = 0; i < 250; ++i) dir_.write("share/docs/many/f" + std::to_string(i), "x");
    // Seen from docs/many this target is share/priv: within the share, yet in another top-level
    // folder. The link "up" leads to docs itself and is kept.
    dir_.symlink("../../priv", "share/docs/many/out");
    dir_.symlink("..", "share/docs/many/up");
    std::error_code error;
    auto stream = FolderStream::open(share, "/docs/many", error);
    ASSERT_TRUE(stream) << error.message();
    std::vector<std::string> names;
    for (;;) {
        FolderStream::Part part = stream->next(100);
        EXPECT_LE(part.entries.size(), 100u);
        for (const auto& entry : part.entries) names.push_back(entry.name);
        if (part.last) break;
    }
    EXPECT_EQ(names.size(), 251u);  // every file, and the link that stays in docs
    EXPECT_EQ(std::count(names.begin(), names.end(), "up"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "out"), 0);
    EXPECT_FALSE(FolderStream::open(share, "/docs/out", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace nimb::share
