/*
 * Checks the static file handler from request to finished answer: plain files, folders, redirects,
 * ranges, conditional requests and errors. Most tests go through serve(), which builds a request,
 * runs the handler to its end against a fake writer and returns what that writer recorded. A
 * fixture lays out a real share on disk next to a file that must stay out of reach. A file system
 * held in memory stands in for the disk where a test needs failures on demand or wants to know
 * which thread read a folder.
 */
#include "base/prelude.hpp"

#include "files/staticfiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/civil_time.hpp"
#include "net/fake_writer.hpp"
#include "net/httputil.hpp"
#include "net/router.hpp"
#include "support/temp_dir.hpp"

namespace nimb::files {
namespace {

namespace fs = std::filesystem;
using net::test::FakeWriter;
using net::test::makeRequest;
using net::test::runTask;

constexpr std::int64_t fileTime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
const std::string fileDate = "Tue, 14 Nov 2023 22:13:20 GMT";
const std::string hello = "hello, world\n";

void setTime(const fs::path& path, std::int64_t seconds) {
    // The nanoseconds are zero because HTTP dates carry whole seconds only. Both access and
    // modification time are set.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string bigContent() {
    std::string content(200 * 1024, '\0');
    // The pattern repeats every 251 bytes, which does not divide any power of two, so a block sent
    // twice or from a wrong offset shows.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
    return content;
}

// Keeps the writer alive after the request is gone, so a test can look at the status, headers and
// body as well as at how they were sent.
struct Answer {
    std::unique_ptr<FakeWriter> writer;
    unsigned status() const { return writer->status(); }
    std::string header(std::string_view name) const { return std::string(writer->header(name)); }
    const std::string& body() const { return writer->body; }
};

Answer serve(const FileSystem& files, std::string path, std::vector<net::Field> fields = {},
             std::string method = "GET", std::string query = "") {
    // The share is mounted at "/": the address asked for is the path served, except for
    // paths no request line could carry, which arrive through a fixed address.
    std::string target = path.starts_with('/') && path.find('\0') == std::string::npos ? path : "/x";
    if (!query.empty()) target += "?" + query;
    net::Request request = makeRequest(method, target, std::move(fields));
    auto writer = std::make_unique<FakeWriter>(method == "HEAD");
    // The path is moved only here, after the target has been made from it.
    runTask(serveFile(*writer, request, files, std::move(path)));
    // Holds for every answer, errors and redirects included: the handler must finish the response
    // itself.
    EXPECT_TRUE(writer->finished);
    return {std::move(writer)};
}

// A share folder inside a temporary folder that also holds a file outside the share.
class StaticFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        top_.mkdir("share/sub/nested");
        top_.mkdir("share/list/zdir");
        // The colon matters for links: as a relative address "c:d/" would read as a scheme named
        // "c".
        top_.mkdir("share/list/c:d");
        top_.mkdir("outside");
        top_.write("secret.txt", "secret\n");
        top_.write("share/hello.txt", hello);
        // Set after the content, since writing a file renews its modification time.
        setTime(share_ / "hello.txt", fileTime);
        top_.write("share/page.HTML", "<p>x</p>");
        top_.write("share/words", "plain words\n");
        top_.write("share/blob", std::string("\x01\x02\x03 binary", 10));
        top_.write("share/big.bin", bigContent());
        top_.write("share/sub/b.txt", "b\n");
        top_.write("share/site/index.html", "<h1>site</h1>");
        // These names need escaping in an address, in HTML or in both, and the capital letter
        // shows the sort order of the listing.
        for (const std::string name : {"a b.txt", "<x>&\"'.txt", "Upper.txt"})
            top_.write("share/list/" + name, "x");
        // The target is relative to share/list, so it leads to the folder beside the share.
        top_.symlink("../../outside", "share/list/tolink");
        // Comes after all entries are made, because adding an entry changes the folder's own time.
        setTime(share_ / "list", fileTime);
        ASSERT_EQ(::mkfifo((share_ / "fifo").c_str(), 0600), 0);
        shared_ = std::make_unique<share::Share>(share_.string(), true, authority_);
        files_ = std::make_unique<DiskFileSystem>(*shared_);
    }

    test::TempDir top_;
    // Declared after top_, from which it is initialised.
    const fs::path share_ = top_ / "share";
    access::Authority authority_;
    std::unique_ptr<share::Share> shared_;
    std::unique_ptr<DiskFileSystem> files_;
};

TEST_F(StaticFilesTest, ServesASmallFileInOneBufferedWrite) {
    Answer answer = serve(*files_, "/hello.txt");
    EXPECT_EQ(answer.status(), 200u);
    EXPECT_EQ(answer.body(), hello);
    EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.header("Content-Length"), "13");
    EXPECT_EQ(answer.header("Last-Modified"), fileDate);
    EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");
    // Headers and body go out together, without a sendfile call for 13 bytes.
    EXPECT_EQ(answer.writer->commits, 1);
    EXPECT_EQ(answer.writer->sendFileCalls, 0);
}

TEST_F(StaticFilesTest, HeadSendsTheHeadersOnly) {
    Answer answer = serve(*files_, "/hello.txt", {}, "HEAD");
    EXPECT_EQ(answer.status(), 200u);
    EXPECT_EQ(answer.body(), "");
    // The length is that of the body a GET would bring, though none is sent.
    EXPECT_EQ(answer.header("Content-Length"), "13");
    EXPECT_EQ(answer.writer->commits, 0);
}

TEST_F(StaticFilesTest, SendsLargeFilesAndRangesThroughSendFile) {
    std::string big = bigContent();
    Answer whole = serve(*files_, "/big.bin");
    EXPECT_EQ(whole.status(), 200u);
    EXPECT_TRUE(whole.body() == big);
    EXPECT_EQ(whole.writer->sendFileCalls, 1);
    EXPECT_EQ(whole.header("Content-Type"), "application/octet-stream");

    Answer tail = serve(*files_, "/big.bin", {{"Range", "bytes=1000-"}});
    EXPECT_EQ(tail.status(), 206u);
    EXPECT_TRUE(tail.body() == big.substr(1000));
    EXPECT_EQ(tail.writer->sendFileCalls, 1);

    // Ten bytes of the same large file: the way of sending depends on how much is sent, not on the
    // size of the file.
    Answer small = serve(*files_, "/big.bin", {{"Range", "bytes=100000-100009"}});
    EXPECT_EQ(small.status(), 206u);
    EXPECT_EQ(small.body(), big.substr(100000, 10));
    EXPECT_EQ(small.writer->sendFileCalls, 0);
}

TEST_F(StaticFilesTest, TakesTheTypeFromTheExtensionElseFromTheContent) {
    // The upper-case extension decides here; the two files after it have none, so their bytes do.
    EXPECT_EQ(serve(*files_, "/page.HTML").header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(serve(*files_, "/words").header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(serve(*files_, "/blob").header("Content-Type"), "application/octet-stream");
}

TEST_F(StaticFilesTest, NeverLeavesTheShare) {
    for (const char* path :
         {"/../secret.txt", "/sub/../../secret.txt", "//..//secret.txt", "/./../secret.txt",
          "/sub/nested/../../../../secret.txt", "../secret.txt", "/..", "/../outside/"}) {
        SCOPED_TRACE(path);
        Answer answer = serve(*files_, path);
        // The exact status is left open, as some of these paths may be answered by a redirect and
        // others by an error.
        EXPECT_NE(answer.body(), "secret\n");
        EXPECT_NE(answer.status(), 200u);
    }
    // The length of 15 keeps what follows the NUL. A system call would stop at the NUL and open
    // hello.txt, so the path must be refused before that.
    Answer nul = serve(*files_, std::string("/hello.txt\0.png", 15));
    EXPECT_EQ(nul.status(), 404u);
    EXPECT_EQ(nul.body(), "404 page not found\n");
    // Dots that stay inside the share are resolved as usual.
    EXPECT_EQ(serve(*files_, "/sub/../hello.txt").body(), hello);
    // The disk file system cleans on its own too, whoever calls it.
    OpenFile file;
    // Steps above the root are dropped, which leaves "/secret.txt", and the share has no such
    // file. By the same rule the next path becomes "/hello.txt" and opens.
    EXPECT_EQ(files_->open("/../../secret.txt", file), std::errc::no_such_file_or_directory);
    ASSERT_FALSE(files_->open("../../hello.txt", file));
    EXPECT_EQ(file.info().size, hello.size());
}

TEST_F(StaticFilesTest, EscapedDotsThroughTheRouterStayInTheShare) {
    net::Router router;
    router.add("GET", "/shared/*filepath",
               fileServer(std::make_shared<DiskFileSystem>(*shared_)));
    // The dots, the slashes or both are percent-encoded here, so a check of the raw address for
    // ".." would not see them all.
    for (const char* target : {"/shared/%2e%2e/secret.txt", "/shared/..%2fsecret.txt",
                               "/shared/%2E%2E%2F%2E%2E%2Fsecret.txt"}) {
        SCOPED_TRACE(target);
        net::Request request = makeRequest("GET", target);
        FakeWriter writer;
        runTask(router.serve(writer, request));
        EXPECT_EQ(writer.status(), 404u);
    }
    // A plain path through the same route must work, or the 404 answers above could simply come
    // from a route that never matches.
    net::Request request = makeRequest("GET", "/shared/sub/b.txt");
    FakeWriter writer;
    runTask(router.serve(writer, request));
    EXPECT_EQ(writer.body, "b\n");
}

TEST_F(StaticFilesTest, RedirectsToCanonicalFolderAndFilePaths) {
    struct Case {
        const char* path;
        const char* query;
        const char* location;
    };
    // The locations are relative, so they hold wherever the share is mounted. From "/sub" the link
    // "sub/" leads to "/sub/", and from "/hello.txt/" the link "../hello.txt" leads back to the
    // file. A query is carried over. The share has no index.html at its root, so the last row
    // shows that the name alone causes the redirect.
    const Case cases[] = {
        {"/sub", "", "sub/"},
        {"/sub", "a=1&b", "sub/?a=1&b"},
        {"/sub/nested", "", "nested/"},
        {"/list/c:d", "", "./c:d/"},
        {"/hello.txt/", "", "../hello.txt"},
        {"/site/index.html", "", "./"},
        {"/index.html", "q", "./?q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Answer answer = serve(*files_, c.path, {}, "GET", c.query);
        EXPECT_EQ(answer.status(), 301u);
        EXPECT_EQ(answer.header("Location"), c.location);
    }
}

TEST_F(StaticFilesTest, AFolderAnswersItsIndexPage) {
    Answer answer = serve(*files_, "/site/");
    EXPECT_EQ(answer.status(), 200u);
    EXPECT_EQ(answer.body(), "<h1>site</h1>");
    EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(StaticFilesTest, AFolderWithoutIndexListsItsEntriesEscaped) {
    Answer answer = serve(*files_, "/list/");
    EXPECT_EQ(answer.status(), 200u);
    EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(answer.header("Last-Modified"), fileDate);
    // Entries come in byte order, so '<' (0x3C) precedes 'U' and capitals precede small letters.
    // Each href is percent-escaped for a path and then escaped for HTML: the path form keeps '&'
    // and the apostrophe, which therefore appear as entities. Folders end in a slash, and so does
    // the link to a folder.
    EXPECT_EQ(answer.body(),
              "<pre>\n"
              "<a href=\"%3Cx%3E&amp;%22&#39;.txt\">&lt;x&gt;&amp;&#34;&#39;.txt</a>\n"
              "<a href=\"Upper.txt\">Upper.txt</a>\n"
              "<a href=\"a%20b.txt\">a b.txt</a>\n"
              "<a href=\"./c:d/\">c:d/</a>\n"
              "<a href=\"tolink/\">tolink/</a>\n"
              "<a href=\"zdir/\">zdir/</a>\n"
              "</pre>\n");
    // A listing carries the folder's own time, so it can be answered as unchanged like a file.
    Answer notModified = serve(*files_, "/list/", {{"If-Modified-Since", fileDate}});
    EXPECT_EQ(notModified.status(), 304u);
}

TEST_F(StaticFilesTest, MapsFailuresToStatuses) {
    Answer missing = serve(*files_, "/nothing.txt");
    EXPECT_EQ(missing.status(), 404u);
    EXPECT_EQ(missing.body(), "404 page not found\n");
    // The system reports this as "not a directory" rather than as absent, but the client gets the
    // same 404.
    EXPECT_EQ(serve(*files_, "/hello.txt/more").status(), 404u);  // a file used as a folder
    Answer fifo = serve(*files_, "/fifo");  // must not block waiting for a writer
    EXPECT_EQ(fifo.status(), 403u);
    EXPECT_EQ(fifo.body(), "403 Forbidden\n");
}

struct RangeCase {
    const char* range;
    unsigned status;
    const char* body;
    // Empty where the answer must not carry the header.
    const char* contentRange;
};

TEST_F(StaticFilesTest, AnswersByteRanges) {
    const RangeCase cases[] = {
        {"bytes=0-4", 206, "hello", "bytes 0-4/13"},
        {"bytes=-6", 206, "world\n", "bytes 7-12/13"},
        {"bytes=7-", 206, "world\n", "bytes 7-12/13"},
        {"bytes=7-100", 206, "world\n", "bytes 7-12/13"},
        {"bytes=20-30, 0-1", 206, "he", "bytes 0-1/13"},
        {"bytes=13-", 416, "416 Requested Range Not Satisfiable\n", "bytes */13"},
        {"bytes=-0", 416, "416 Requested Range Not Satisfiable\n", "bytes */13"},
        {"bytes=abc", 200, "hello, world\n", ""},
        {"bytes=5-2", 200, "hello, world\n", ""},
        {"items=0-1", 200, "hello, world\n", ""},
        {"bytes=0-12,0-12", 200, "hello, world\n", ""},  // more than the file
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.range);
        Answer answer = serve(*files_, "/hello.txt", {{"Range", c.range}});
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_EQ(answer.body(), c.body);
        EXPECT_EQ(answer.header("Content-Range"), c.contentRange);
    }
}

TEST_F(StaticFilesTest, AnswersSeveralRangesAsMultipart) {
    Answer answer = serve(*files_, "/hello.txt", {{"Range", "bytes=0-1,7-11"}});
    EXPECT_EQ(answer.status(), 206u);
    std::string type = answer.header("Content-Type");
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    // The boundary differs from answer to answer, so the expected body has to be built from the
    // one in the header.
    std::string boundary = type.substr(prefix.size());
    EXPECT_GE(boundary.size(), 16u);
    EXPECT_EQ(answer.body(), "--" + boundary +
                                 "\r\nContent-Range: bytes 0-1/13"
                                 "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhe"
                                 "\r\n--" +
                                 boundary +
                                 "\r\nContent-Range: bytes 7-11/13"
                                 "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nworld"
                                 "\r\n--" +
                                 boundary + "--\r\n");
    // The same request again must come with another boundary.
    EXPECT_NE(serve(*files_, "/hello.txt", {{"Range", "bytes=0-1,7-11"}}).header("Content-Type"),
              type);

    Answer head = serve(*files_, "/hello.txt", {{"Range", "bytes=0-1,7-11"}}, "HEAD");
    EXPECT_EQ(head.status(), 206u);
    EXPECT_EQ(head.body(), "");
    // HEAD has to compute the full multipart length without sending the parts. The two lengths can
    // only agree if every boundary is equally long, since each answer has its own.
    EXPECT_EQ(head.header("Content-Length"), answer.header("Content-Length"));
}

TEST_F(StaticFilesTest, IgnoresTooManyRanges) {
    std::string range = "bytes=0-0";
    // Together with the first one this makes maxRanges + 1 ranges of one byte each, none
    // overlapping, so it is their number that has the header ignored and not the bytes they ask
    // for.
    for (std::size_t i = 1; i <= maxRanges; ++i)
        range += "," + std::to_string(i * 10) + "-" + std::to_string(i * 10);
    Answer answer = serve(*files_, "/big.bin", {{"Range", range}}, "HEAD");
    EXPECT_EQ(answer.status(), 200u);
}

TEST_F(StaticFilesTest, HonoursConditionalRequests) {
    // HTTP dates have a resolution of one second, so these are the nearest dates on either side of
    // the file's time.
    const std::string earlier = httpDate(fileTime - 1);
    const std::string later = httpDate(fileTime + 1);
    struct Case {
        std::vector<net::Field> fields;
        unsigned status;
        const char* method = "GET";
    };
    // An equal date counts as not modified, and a date that cannot be parsed is ignored.
    // If-None-Match outranks the date: with a tag that does not match, the file is sent even
    // though If-Modified-Since alone would give 304. If-Range lets the range through only while
    // its date or tag still fits; otherwise the whole file is sent.
    const Case cases[] = {
        {{{"If-Modified-Since", fileDate}}, 304},
        {{{"If-Modified-Since", later}}, 304},
        {{{"If-Modified-Since", earlier}}, 200},
        {{{"If-Modified-Since", "yesterday"}}, 200},
        {{{"If-Modified-Since", fileDate}}, 304, "HEAD"},
        {{{"If-Unmodified-Since", earlier}}, 412},
        {{{"If-Unmodified-Since", fileDate}}, 200},
        {{{"If-None-Match", "*"}}, 304},
        {{{"If-None-Match", "\"abc\""}, {"If-Modified-Since", fileDate}}, 200},
        {{{"If-Match", "\"abc\""}}, 412},
        {{{"If-Match", "*"}}, 200},
        {{{"Range", "bytes=0-4"}, {"If-Range", fileDate}}, 206},
        {{{"Range", "bytes=0-4"}, {"If-Range", earlier}}, 200},
        {{{"Range", "bytes=0-4"}, {"If-Range", "\"abc\""}}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.front().name + ": " + c.fields.front().value);
        Answer answer = serve(*files_, "/hello.txt", c.fields, c.method);
        EXPECT_EQ(answer.status(), c.status);
        if (c.status == 304) {
            EXPECT_EQ(answer.body(), "");
            // A 304 has no body to describe, so the type is left out, but the date stays for the
            // client to refresh its copy.
            EXPECT_EQ(answer.header("Content-Type"), "");
            EXPECT_EQ(answer.header("Last-Modified"), fileDate);
        }
    }
}

// Files held in memory, as the embedded assets are; errors on demand.
class MemoryFileSystem final : public FileSystem {
  public:
    // The transparent comparison lets a string_view be looked up without making a string of it.
    std::map<std::string, std::string, std::less<>> files;
    std::map<std::string, std::errc, std::less<>> failures;

    std::error_code open(std::string_view path, OpenFile& file) const override {
        // Failures are looked up first, so a path needs no entry in `files` to fail in a chosen
        // way.
        if (auto failure = failures.find(path); failure != failures.end())
            return std::make_error_code(failure->second);
        if (path == "/") {
            // The root is the only folder, whatever the files are named.
            file = OpenFile::memoryFolder(fileTime);
            return {};
        }
        auto found = files.find(path);
        if (found == files.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
        file = OpenFile::inMemory(found->second, fileTime);
        return {};
    }
    std::error_code list(const OpenFile&, std::string_view,
                         std::vector<DirEntry>& entries) const override {
        // Noted for the thread test below; the member is mutable because listing is a const
        // operation.
        listedOn = std::this_thread::get_id();
        // Keys start with a slash, which is cut off to give the bare name.
        for (const auto& [path, content] : files) entries.push_back({path.substr(1), false});
        return {};
    }
    mutable std::thread::id listedOn;
};

TEST(MemoryFiles, ServeLikeDiskFiles) {
    MemoryFileSystem memory;
    memory.files["/app.js"] = "let x = 1;\n";
    memory.files["/raw"] = "%PDF-1.4 ...";
    // Position 4 of the script is the "x", so one byte comes back.
    Answer script = serve(memory, "/app.js", {{"Range", "bytes=4-4"}});
    EXPECT_EQ(script.status(), 206u);
    EXPECT_EQ(script.body(), "x");
    EXPECT_EQ(script.header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(script.header("Last-Modified"), fileDate);
    EXPECT_EQ(serve(memory, "/raw").header("Content-Type"), "application/pdf");
    EXPECT_EQ(serve(memory, "/raw", {{"Range", "bytes=0-0,2-2"}}).status(), 206u);
    // There is no "/index.html" in the map, so the root is answered with a listing.
    EXPECT_EQ(serve(memory, "/").body(),
              "<pre>\n<a href=\"app.js\">app.js</a>\n<a href=\"raw\">raw</a>\n</pre>\n");
}

// A folder of many entries takes a while to read: never on the thread that serves.
TEST(MemoryFiles, AFolderIsReadOffTheServingThread) {
    MemoryFileSystem memory;
    memory.files["/a.txt"] = "a";
    EXPECT_EQ(serve(memory, "/").status(), 200u);
    // A default id would mean that the folder was never listed, and the comparison below would
    // then pass without proving anything.
    EXPECT_NE(memory.listedOn, std::thread::id());
    EXPECT_NE(memory.listedOn, std::this_thread::get_id());
}

TEST(MemoryFiles, MapFileSystemErrors) {
    MemoryFileSystem memory;
    memory.failures["/locked"] = std::errc::permission_denied;
    memory.failures["/broken"] = std::errc::io_error;
    memory.failures["/crowded"] = std::errc::too_many_files_open;
    memory.failures["/under-file"] = std::errc::not_a_directory;
    // Only the kind of error decides the status. A file used as a folder looks to the client like
    // one that does not exist, and "/absent" gets there without an entry in either map.
    const std::tuple<const char*, unsigned, const char*> cases[] = {
        {"/locked", 403, "403 Forbidden\n"},
        {"/broken", 500, "500 Internal Server Error\n"},
        {"/crowded", 503, "503 Service Unavailable\n"},  // out of descriptors: try later
        {"/under-file", 404, "404 page not found\n"},
        {"/absent", 404, "404 page not found\n"},
    };
    for (const auto& [path, status, body] : cases) {
        SCOPED_TRACE(path);
        Answer answer = serve(memory, path);
        EXPECT_EQ(answer.status(), status);
        EXPECT_EQ(answer.body(), body);
    }
}

}  // namespace
}  // namespace nimb::files
