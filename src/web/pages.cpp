#include "base/prelude.hpp"

#include "web/pages.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>
#include <memory>
#include <string>

#include "async/encoded_output.hpp"
#include "base/defs.hpp"
#include "base/log.hpp"
#include "base/json_string.hpp"
#include "encoding/coding.hpp"
#include "version/version_check.hpp"
#include "web/assets.hpp"
#include "web/html_template.hpp"
#include "web/language.hpp"
#include "web/page_security.hpp"
#include "web/text_table.hpp"

namespace nimb::web {

namespace {

// Read and checked once: the asset never changes while the program runs.
const HtmlTemplate& outerPage() {
    static const HtmlTemplate page(Asset("asset/index.html").value);
    return page;
}

std::string render(const HtmlTemplate& page, const TemplateValues& values) {
    std::string out;
    page.execute(values, [&out](std::string_view piece) { out += piece; });
    return out;
}

// The WebDAV addresses of the banner as a JSON array, for the page's "Connect a drive".
std::string webdavSitesJson() {
    std::string json = "[";
    for (const std::string& site : settings().webdavSites) {
        if (json.size() > 1) json += ',';
        appendJsonString(json, site);
    }
    return json + "]";
}

// What the pages of one language are filled in with, but the content and the news.
TemplateValues languageValues(Language language) {
    const TextTable& texts = textTable(language);
    TemplateValues values = {
        {"Version", TemplateValue::of(programVersion)},
        {"OfficeWebsite", TemplateValue::of(websiteAddress)},
        {"AuthorMailto", TemplateValue::of("mailto:" + std::string(authorContact))},
        {"Author", TemplateValue::of(authorContact)},
        {"Title", TemplateValue::of(settings().htmlTitle)},
        {"Notice", TemplateValue::html(settings().htmlNotice)},
        {"Texts", TemplateValue::json(texts.clientJson())},
        {"DavSites", TemplateValue::json(webdavSitesJson())},
    };
    texts.addTemplateValues(values);
    return values;
}

// One page as it can be answered: per language, without and with the newer version's link.
class RenderedPage {
  public:
    std::string& answer(Language language, bool hasNewer) {
        return answers_[static_cast<std::size_t>(language)][hasNewer ? 1 : 0];
    }
    const std::string& answer(Language language, bool hasNewer) const {
        return const_cast<RenderedPage&>(*this).answer(language, hasNewer);
    }

  private:
    std::array<std::array<std::string, 2>, allLanguages.size()> answers_;
};

RenderedPage renderPage(std::string_view pageName) {
    const HtmlTemplate inner(Asset("asset/" + std::string(pageName) + ".html").value);
    RenderedPage page;
    for (const Language language : allLanguages) {
        TemplateValues values = languageValues(language);
        values["Content"] = TemplateValue::html(render(inner, values));
        for (const bool hasNewer : {false, true}) {
            values["HasNewer"] = TemplateValue::boolean(hasNewer);
            page.answer(language, hasNewer) = render(outerPage(), values);
        }
    }
    return page;
}

net::Task<void> servePage(net::ResponseWriter& writer, const net::Request& request,
                          std::shared_ptr<const RenderedPage> page) {
    const bool hasNewer = version::compareVer(latestVersion(), programVersion) == 1;
    writer.setHeader("Content-Type", "text/html; charset=utf-8");
    addPageHeaders(writer);
    // The page leaves in one write with its length, compressed when the client accepts it.
    async::EncodedOutput out(writer, encoding::chooseCoding(request.header("Accept-Encoding"),
                                                            {.gzip = true, .br = true}));
    writer.setHeader("Vary", "Accept-Encoding, Accept-Language, Cookie");
    out.text() = page->answer(requestLanguage(request), hasNewer);
    co_await out.finish();
}

// A page as it is answered now; a reload puts another in its place.
struct PageSlot {
    std::string name;
    std::atomic<std::shared_ptr<const RenderedPage>> page;
};

std::mutex slotsLock;
std::vector<std::shared_ptr<PageSlot>>& slots() {
    static std::vector<std::shared_ptr<PageSlot>> all;
    return all;
}

}  // namespace

net::Handler myRender(std::string_view pageName) {
    auto slot = std::make_shared<PageSlot>();
    slot->name = pageName;
    slot->page.store(std::make_shared<const RenderedPage>(renderPage(pageName)));
    {
        std::lock_guard lock(slotsLock);
        slots().push_back(slot);
    }
    // Not a coroutine itself: the task holds its own reference to the page.
    return [slot](net::ResponseWriter& writer, net::Request& request, const net::Params&) {
        return servePage(writer, request, slot->page.load());
    };
}

void rerenderPages() {
    std::lock_guard lock(slotsLock);
    for (const auto& slot : slots()) {
        try {
            slot->page.store(std::make_shared<const RenderedPage>(renderPage(slot->name)));
        } catch (const std::invalid_argument& error) {
            NIMB_LOG_WARN("reload: page '{}' stays as it was: {}", slot->name, error.what());
        }
    }
}

}  // namespace nimb::web
