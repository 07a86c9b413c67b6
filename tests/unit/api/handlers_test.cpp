/*
 * Runs the share's listing, folder, rename, text, existence, delete and upload handlers and checks
 * both the answer and what the disk holds afterwards. The fixture builds a fresh share tree for
 * each test, and its call() turns a handler, method, target and user into a status and body.
 * Uploads need a multipart body, so their test builds its own request instead. Links matter
 * throughout: one in docs stays inside the share and is followed, while another leads out of docs
 * and must neither reveal nor change what lies behind it.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/listing.hpp"
#include "api/manage.hpp"
#include "api/newtext.hpp"
#include "api/upload.hpp"
#include "net/fake_writer.hpp"
#include "share/share.hpp"
#include "support/share_tree.hpp"

// The JSON API's handlers over a temporary share, without a socket: each gets the share,
// the request (its caller set as the front door sets it) and an in-memory writer.
namespace nimb::api {
namespace {

namespace stdfs = std::filesystem;
using net::test::FakeWriter;
using net::test::makeRequest;
using net::test::runTask;

using ShareHandler = net::Task<void> (*)(const share::Share&, net::ResponseWriter&,
                                         net::Request&, const net::Params&);

class ApiHandlers : public ::testing::Test {
  protected:

    // Holds copies, so a result outlives the writer that call() destroys on return.
    struct Answer {
        unsigned status;
        std::string body;
    };
    // An empty user means the guest, whose rights are the nameless first entry of the rule string
    // below.
    Answer call(ShareHandler handler, std::string method, std::string target,
                const std::string& user = "") {
        FakeWriter writer;
        net::Request request = makeRequest(std::move(method), std::move(target));
        request.setUser(user);
        // The handler takes its arguments by reference, and the empty Params is a temporary that
        // dies at the end of this statement. The task must therefore run to its end here, not be
        // stored and run later.
        runTask(handler(*share_, writer, request, {}));
        return {writer.status(), writer.body};
    }
    stdfs::path disk(const std::string& relative) const { return dir_ / ("share/" + relative); }

    // The guest may change docs but not delete there, and has no mask on priv; "u" may do
    // anything in docs.
    test::ShareTree tree_{"::rw:priv:|u:pw::docs:rwd"};
    // Both are aliases into tree_, which is declared first so that it is constructed before them
    // and destroyed after them.
    const test::TempDir& dir_ = tree_.dir;
    std::optional<share::Share>& share_ = tree_.share;
};

// Keeps the listing's order, so comparing with a vector checks the sorting too. Malformed JSON
// throws, and the const lookup requires "files" to be present, so pass only the body of a
// successful listing.
std::vector<std::string> namesIn(const std::string& listing) {
    std::vector<std::string> names;
    const nlohmann::json document = nlohmann::json::parse(listing);
    for (const auto& entry : document["files"]) names.push_back(entry["name"]);
    return names;
}

TEST_F(ApiHandlers, ListingShowsWhatTheCallerMaySeeAndNothingThroughLinksThatLeave) {
    // No user is given, so this is the guest's view. Its "rw" comes back in upper case as
    // currentMask.
    const Answer root = call(listfile, "GET", "/files?filepath=/");
    ASSERT_EQ(root.status, 200u) << root.body;
    EXPECT_EQ(namesIn(root.body), std::vector<std::string>{"docs"});  // priv is masked
    EXPECT_EQ(nlohmann::json::parse(root.body)["currentMask"], "RW");

    const Answer docs = call(listfile, "GET", "/files?filepath=/docs", "u");
    ASSERT_EQ(docs.status, 200u) << docs.body;
    // Links are described by themselves; the one that leads out opens as nothing there.
    EXPECT_EQ(namesIn(docs.body), (std::vector<std::string>{"a.txt", "in", "out", "sub"}));
    // Entry 0 is a.txt, as the order checked above shows, and it carries the "docs:rwd" rights of
    // "u".
    EXPECT_EQ(nlohmann::json::parse(docs.body)["files"][0]["mask"], "RWD");

    // A link leading out, a missing name and a plain file get the same status and body, so the
    // answer does not tell the guest which of them it met.
    for (const char* folder : {"/docs/out", "/docs/none", "/docs/a.txt"}) {
        const Answer refused = call(listfile, "GET", std::string("/files?filepath=") + folder);
        EXPECT_EQ(refused.status, 400u) << folder;
        EXPECT_EQ(refused.body, R"({"error":"invalid parameter"})") << folder;
    }
    // This link stays inside the share, so listing it gives its target's contents.
    EXPECT_EQ(namesIn(call(listfile, "GET", "/files?filepath=/docs/in").body),
              std::vector<std::string>{"b.txt"});
}

TEST_F(ApiHandlers, ChangesAnswerAsTheyDoAndStayInsideTheShare) {
    struct Case {
        const char* label;
        ShareHandler handler;
        const char* method;
        const char* target;
        unsigned status;
        const char* madeOrGone;  // a path below the share that must now exist, or "-path" gone
    };
    // The rows share one tree and run in order. The rename turns a.txt into c.txt, which the next
    // two rows then use; t.txt must be written before it is looked up; the "out" link and "sub"
    // are deleted only after the rows that need them. In "x%2Fy" the slash is encoded, so the new
    // name is "x/y" once decoded.
    const std::vector<Case> cases = {
        {"new folder", createDir, "POST", "/newdir?filepath=/docs/n1/n2", 201, "docs/n1/n2"},
        {"folder exists", createDir, "POST", "/newdir?filepath=/docs/sub", 400, nullptr},
        {"folder through a link out", createDir, "POST", "/newdir?filepath=/docs/out/x", 403,
         "-priv/x"},
        {"rename", rename, "POST", "/rename?old=/docs/a.txt&new=c.txt", 201, "docs/c.txt"},
        {"rename onto a name", rename, "POST", "/rename?old=/docs/c.txt&new=sub", 400, "docs/c.txt"},
        {"rename with a slash", rename, "POST", "/rename?old=/docs/c.txt&new=x%2Fy", 400, nullptr},
        {"rename the share", rename, "POST", "/rename?old=/&new=x", 400, nullptr},
        {"text", newtext, "POST", "/newtext?filepath=/docs&title=t.txt&text=hello", 201,
         "docs/t.txt"},
        {"text without text", newtext, "POST", "/newtext?filepath=/docs&title=e.txt", 400,
         "-docs/e.txt"},
        {"text through a link out", newtext, "POST",
         "/newtext?filepath=/docs/out&title=t.txt&text=x", 403, "-priv/t.txt"},
        {"exists", isexist, "GET", "/exist?file=/docs/t.txt", 201, nullptr},
        {"missing", isexist, "GET", "/exist?file=/docs/none", 404, nullptr},
        {"behind a link out", isexist, "GET", "/exist?file=/docs/out/secret.txt", 404, nullptr},
        {"delete a link, not its target", deletefile, "DELETE", "/rmfiles?filepath=/docs/out",
         204, "-docs/out"},
        {"delete a folder", deletefile, "DELETE", "/rmfiles?filepath=/docs/sub", 204, "-docs/sub"},
        {"delete the share", deletefile, "DELETE", "/rmfiles?filepath=/", 400, "docs"},
        {"delete what is not there", deletefile, "DELETE", "/rmfiles?filepath=/docs/none", 400,
         nullptr},
    };
    for (const Case& c : cases) {
        // Every row runs as "u", who has full rights in docs, so a 403 here comes from where the
        // path leads and not from a missing right there.
        const Answer answer = call(c.handler, c.method, c.target, "u");
        EXPECT_EQ(answer.status, c.status) << c.label << ": " << answer.body;
        if (c.madeOrGone == nullptr) continue;
        const std::string place = c.madeOrGone;
        // "-docs/out" checks that docs/out is gone. symlink_status looks at the link itself;
        // following it would make a link left behind with a missing target pass as deleted.
        if (place.starts_with('-'))
            EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(disk(place.substr(1))))) << c.label;
        else
            EXPECT_TRUE(stdfs::exists(disk(place))) << c.label;
    }
    EXPECT_EQ(dir_.read("share/docs/t.txt"), "hello");
    // The link to this folder was deleted above, yet the file behind it must be untouched.
    EXPECT_EQ(dir_.read("share/priv/secret.txt"), "secret");
}

TEST_F(ApiHandlers, UploadLandsWholeOrNotAtAll) {
    // Builds the whole request by hand, since call() has no way to attach a body.
    const auto upload = [this](const std::string& folder, const std::string& name,
                               const std::string& user) {
        // Each delimiter is the header's boundary "b" with two dashes before it, and the last one
        // has two more after it. The folder part comes before the file part.
        const std::string body = "--b\r\nContent-Disposition: form-data; name=\"folder\"\r\n\r\n" +
                                 folder +
                                 "\r\n--b\r\nContent-Disposition: form-data; name=\"file\"; "
                                 "filename=\"" + name + "\"\r\n\r\ncontent\r\n--b--\r\n";
        net::test::PiecesBody source(body, 7);
        net::Request::Init init;
        init.method = "POST";
        init.target = "/upload";
        init.fields.add("Content-Type", "multipart/form-data; boundary=b");
        init.remoteAddress = "127.0.0.1:40000";
        init.hasBody = true;
        init.contentLength = body.size();
        // Only a pointer is handed over, so source is declared before the request and outlives it.
        init.body = &source;
        net::Request request(std::move(init));
        request.setUser(user);
        FakeWriter writer;
        runTask(api::upload(*share_, writer, request, {}));
        return Answer{writer.status(), writer.body};
    };
    EXPECT_EQ(upload("/docs", "up.txt", "u").status, 201u);
    EXPECT_EQ(dir_.read("share/docs/up.txt"), "content");
    EXPECT_EQ(upload("/docs", "up.txt", "u").status, 400u);  // never replaces a name
    // The guest has no rights on priv, so the refusal comes from the mask. In the next upload "u"
    // may write to docs, and it is the link that gets refused.
    const Answer refused = upload("/priv", "up.txt", "");
    EXPECT_EQ(refused.status, 403u) << refused.body;
    const Answer outside = upload("/docs/out", "up.txt", "u");
    EXPECT_EQ(outside.status, 403u) << outside.body;
    // Nothing half-written or refused is left anywhere, under any name.
    std::vector<std::string> left;
    // Both refused uploads aimed at this folder, one directly and one through the link, so a
    // leftover temporary file would show up as an extra name.
    for (const auto& entry : stdfs::recursive_directory_iterator(dir_ / "share/priv"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"secret.txt"});
}

}  // namespace
}  // namespace nimb::api
