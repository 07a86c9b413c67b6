/*
 * Sends requests to the WebDAV handler and checks the status, the body and what then exists on
 * disk. The fixture builds a temporary share and an endpoint over it; its helper assembles a
 * request, runs the handler to its end and returns what the writer collected. Listing tests look
 * for hrefs in the XML, while the changing methods run as one sequence in which later steps use
 * the results of earlier ones.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "webdav/context.hpp"
#include "net/fake_writer.hpp"
#include "share/share.hpp"
#include "support/share_tree.hpp"
#include "webdav/webdav.hpp"

// The WebDAV handler over a temporary share, without a socket.
namespace nimb::webdav {
namespace {

namespace stdfs = std::filesystem;
using net::test::FakeWriter;
using net::test::runTask;

struct Answer {
    unsigned status;
    std::string body;
};

class DavHandler : public ::testing::Test {
  protected:
    // Runs after the members are initialised, so the share in tree_ already exists.
    DavHandler() { endpoint_.emplace(*tree_.share); }

    // Without a body the request says it has none, which differs from an empty body of length 0.
    // The path is put into the target as given, so callers must pass it already encoded.
    Answer dav(const std::string& method, const std::string& path,
               std::vector<net::Field> fields = {}, std::optional<std::string> body = {}) {
        // Declared before the request because init.body points at it: locals are destroyed in
        // reverse order, so the body outlives the request that reads it.
        std::optional<net::test::PiecesBody> source;
        net::Request::Init init;
        init.method = method;
        init.target = "/webdav" + path;
        init.fields = std::move(fields);
        init.fields.add("Host", "127.0.0.1");
        init.remoteAddress = "127.0.0.1:40000";
        if (body) {
            source.emplace(*body, 5);
            init.hasBody = true;
            init.contentLength = body->size();
            init.body = &*source;
        }
        net::Request request(std::move(init));
        net::Params params;
        // No router runs here, so the path parameter is filled in by hand and must agree with the
        // target above.
        params.add(std::string(webdavPathParam), path);
        FakeWriter writer(method == "HEAD");
        runTask(webdavHandler(*endpoint_, writer, request, params));
        return {writer.status(), writer.body};
    }
    bool exists(const std::string& relative) const {
        // symlink_status looks at the link itself. A link with a lost target still counts as
        // present, so it cannot pass for a deleted one.
        return stdfs::exists(stdfs::symlink_status(dir_ / ("share/" + relative)));
    }

    // One account or none: everyone is the guest, who may do anything but see priv.
    test::ShareTree tree_{"::rwd:priv:"};
    // Refers into tree_ and so must stay below it. The endpoint comes after both and is destroyed
    // first, while the share it was made from still exists.
    const test::TempDir& dir_ = tree_.dir;
    // An optional, so that a test can replace the endpoint with one that has other options and
    // keep the same share.
    std::optional<Endpoint> endpoint_;
};

// Matches the whole element, so /webdav/docs/ is not found merely because /webdav/docs/a.txt is
// listed.
bool names(const std::string& body, const std::string& href) {
    return body.find("<D:href>" + href + "</D:href>") != std::string::npos;
}

TEST_F(DavHandler, PropfindShowsWhatTheCallerMaySeeAndNoLinkThatLeaves) {
    const Answer root = dav("PROPFIND", "/", {{"Depth", "1"}});
    ASSERT_EQ(root.status, 207u) << root.body;
    EXPECT_TRUE(names(root.body, "/webdav/docs/"));
    EXPECT_FALSE(names(root.body, "/webdav/priv/"));

    const Answer docs = dav("PROPFIND", "/docs", {{"Depth", "1"}});
    ASSERT_EQ(docs.status, 207u) << docs.body;
    for (const char* href : {"/webdav/docs/a.txt", "/webdav/docs/sub/", "/webdav/docs/in/"})
        EXPECT_TRUE(names(docs.body, href)) << href;
    // The link in leads to a place inside the share and is listed like a folder; out leads away
    // and is left out.
    EXPECT_FALSE(names(docs.body, "/webdav/docs/out/"));

    // Asked for directly, the two hidden entries differ: the link that leaves is reported as not
    // found, the masked folder as forbidden.
    EXPECT_EQ(dav("PROPFIND", "/docs/out", {{"Depth", "0"}}).status, 404u);
    EXPECT_EQ(dav("PROPFIND", "/priv", {{"Depth", "0"}}).status, 403u);
}

TEST_F(DavHandler, DepthInfinityOnAFolderIsRefusedUnlessAllowed) {
    for (const auto& fields : {std::vector<net::Field>{{"Depth", "infinity"}},
                               std::vector<net::Field>{}}) {  // no Depth means infinity
        const Answer refused = dav("PROPFIND", "/docs", fields);
        EXPECT_EQ(refused.status, 403u);
        // The body must name the precondition that failed, since the bare 403 would look the same
        // as a lack of rights.
        EXPECT_NE(refused.body.find("<D:error xmlns:D=\"DAV:\"><D:propfind-finite-depth/>"),
                  std::string::npos)
            << refused.body;
    }
    // A file has no members: any depth is the file alone.
    EXPECT_EQ(dav("PROPFIND", "/docs/a.txt", {{"Depth", "infinity"}}).status, 207u);
    // A missing path gives 404 and not 403, so the refusal of the depth applies only once a folder
    // is found.
    EXPECT_EQ(dav("PROPFIND", "/docs/none", {{"Depth", "infinity"}}).status, 404u);

    EndpointOptions allowed;
    allowed.depthInfinity = true;
    // Replaces the endpoint made by the fixture; the share and its files stay as they were.
    endpoint_.emplace(*tree_.share, std::move(allowed));
    const Answer deep = dav("PROPFIND", "/docs", {{"Depth", "infinity"}});
    ASSERT_EQ(deep.status, 207u) << deep.body;
    EXPECT_TRUE(names(deep.body, "/webdav/docs/sub/b.txt"));
    EXPECT_FALSE(names(deep.body, "/webdav/docs/in/b.txt"));  // a linked folder is not entered
}

TEST_F(DavHandler, MethodsChangeTheShareOnlyWhereTheyMay) {
    struct Case {
        const char* label;
        const char* method;
        const char* path;
        std::vector<net::Field> fields;
        std::optional<std::string> body;
        unsigned status;
        const char* madeOrGone;  // a path below the share that must now exist, or "-path" gone
    };
    // The order of the rows matters. The second PUT answers 204 only because the first made the
    // file, the move needs the copied c.txt, and the move with Overwrite F needs what the move
    // before it left in sub. The rows that go through out come before out is deleted, and sub is
    // deleted after its last use.
    const std::vector<Case> cases = {
        {"put", "PUT", "/docs/new.txt", {}, "new content", 201, "docs/new.txt"},
        {"put again", "PUT", "/docs/new.txt", {}, "newer", 204, "docs/new.txt"},
        {"put without a parent", "PUT", "/docs/none/x.txt", {}, "x", 409, "-docs/none"},
        {"put through a link out", "PUT", "/docs/out/x.txt", {}, "x", 403, "-priv/x.txt"},
        {"put where masked", "PUT", "/priv/x.txt", {}, "x", 403, "-priv/x.txt"},
        {"mkcol", "MKCOL", "/docs/m", {}, {}, 201, "docs/m"},
        {"mkcol again", "MKCOL", "/docs/m", {}, {}, 405, "docs/m"},
        {"mkcol without a parent", "MKCOL", "/docs/none/m", {}, {}, 409, "-docs/none"},
        {"copy", "COPY", "/docs/a.txt", {{"Destination", "/webdav/docs/c.txt"}}, {}, 201,
         "docs/c.txt"},
        {"copy into a link out", "COPY", "/docs/a.txt", {{"Destination", "/webdav/docs/out/c.txt"}},
         {}, 403, "-priv/c.txt"},
        {"move", "MOVE", "/docs/c.txt", {{"Destination", "/webdav/docs/sub/c.txt"}}, {}, 201,
         "-docs/c.txt"},
        {"move onto a name", "MOVE", "/docs/sub/c.txt",
         {{"Destination", "/webdav/docs/a.txt"}, {"Overwrite", "F"}}, {}, 412, "docs/sub/c.txt"},
        {"delete a link, not its target", "DELETE", "/docs/out", {}, {}, 204, "-docs/out"},
        {"delete a folder", "DELETE", "/docs/sub", {}, {}, 204, "-docs/sub"},
        {"delete the share", "DELETE", "/", {}, {}, 403, "docs"},
    };
    for (const Case& c : cases) {
        const Answer answer = dav(c.method, c.path, c.fields, c.body);
        EXPECT_EQ(answer.status, c.status) << c.label << ": " << answer.body;
        const std::string place = c.madeOrGone;
        // For "-docs/c.txt" the minus is cut off and the rest must not exist; without a minus the
        // path must exist. A refused request is thus also checked for having left nothing behind.
        EXPECT_EQ(exists(place.starts_with('-') ? place.substr(1) : place), !place.starts_with('-'))
            << c.label;
    }
    // Shows that the second PUT replaced the content, which its 204 alone would not prove.
    EXPECT_EQ(dir_.read("share/docs/new.txt"), "newer");
    // Neither the refused writes nor the deletion of the link reached the file in the masked
    // folder.
    EXPECT_EQ(dir_.read("share/priv/secret.txt"), "secret");
    const Answer get = dav("GET", "/docs/a.txt");
    EXPECT_EQ(get.status, 200u);
    // The copy left its source alone, and the move refused with 412 did not overwrite this file.
    EXPECT_EQ(get.body, "a");
}

}  // namespace
}  // namespace nimb::webdav
