#include "base/prelude.hpp"

#include "web/pages.hpp"

#include <memory>
#include <vector>

#include "async/encoded_output.hpp"
#include "base/defs.hpp"
#include "encoding/coding.hpp"
#include "version/version_check.hpp"
#include "web/assets.hpp"
#include "web/html_template.hpp"
#include "web/page_security.hpp"
#include "web/text_template.hpp"

namespace nimb::web {

namespace {

// Read and checked once: the asset never changes while the program runs.
const HtmlTemplate& outerPage() {
    static const HtmlTemplate page(Asset("asset/index.html").value);
    return page;
}

std::vector<std::string> renderOuterPage(const std::string& content) {
    const TemplateValues values = {
        {"Content", TemplateValue::html(content)},
        {"Version", TemplateValue::of(programVersion)},
        {"HasNewer",
         TemplateValue::boolean(version::compareVer(latestVersion(), programVersion) == 1)},
        {"OfficeWebsite", TemplateValue::of(websiteAddress)},
        {"Title", TemplateValue::of(settings().htmlTitle)},
    };
    std::vector<std::string> pieces;
    outerPage().execute(values, [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
    return pieces;
}

// The page leaves in one write with its length, compressed when the client accepts it.
net::Task<void> servePage(net::ResponseWriter& writer, const net::Request& request,
                          std::shared_ptr<const std::string> content) {
    const std::vector<std::string> pieces = renderOuterPage(*content);
    writer.setHeader("Content-Type", "text/html; charset=utf-8");
    addPageHeaders(writer);
    async::EncodedOutput out(writer, encoding::chooseCoding(request.header("Accept-Encoding"),
                                                            {.gzip = true, .br = true}));
    for (const std::string& piece : pieces) out.text() += piece;
    co_await out.finish();
}

}  // namespace

std::string innerPage(std::string_view pageName) {
    const std::string text = Asset("asset/" + std::string(pageName) + ".html").value;
    if (pageName == "contact") {
        return TextTemplate(text).execute({{"OfficeWebsite", TemplateValue::of(websiteAddress)},
                                           {"Author", TemplateValue::of(authorContact)}});
    }
    if (pageName == "filelist")
        return TextTemplate(text).execute({{"Notice", TemplateValue::of(settings().htmlNotice)}});
    return text;
}

net::Handler myRender(std::string_view pageName) {
    outerPage();  // a page that cannot be made safe stops start-up, not a request
    auto content = std::make_shared<const std::string>(innerPage(pageName));
    // Not a coroutine itself: the task holds its own reference to the content.
    return [content](net::ResponseWriter& writer, net::Request& request, const net::Params&) {
        return servePage(writer, request, content);
    };
}

}  // namespace nimb::web
