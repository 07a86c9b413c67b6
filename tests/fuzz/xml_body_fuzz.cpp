// WebDAV XML request bodies. The input is the body. An accepted body gives a tree within the
// depth limit whose text is not much bigger than the body (nothing expanded), and the same
// body behind a document type declaration, or wrapped deeper than the limit, is refused.
#include "base/prelude.hpp"

#include <algorithm>
#include <string>

#include "fuzz_check.hpp"
#include "webdav/xml_reader.hpp"

namespace {

using namespace nimb;
using webdav::XmlElement;

// Namespace-resolved local names never keep a prefix or the resolver's separator.
bool isLocalName(std::string_view name) {
    return !name.empty() && name.find_first_of(": ") == std::string_view::npos;
}

struct TreeFacts {
    std::size_t depth = 0;
    std::size_t bytes = 0;  // names, attribute values and text; namespace URIs are shared
};

TreeFacts examine(const XmlElement& element) {
    FUZZ_CHECK(isLocalName(element.name));
    TreeFacts facts;
    facts.bytes = element.name.size() + element.text.size();
    for (const webdav::XmlAttribute& attribute : element.attributes) {
        FUZZ_CHECK(isLocalName(attribute.name));
        facts.bytes += attribute.name.size() + attribute.value.size();
    }
    for (const XmlElement& child : element.children) {
        const TreeFacts inner = examine(child);
        facts.depth = std::max(facts.depth, inner.depth);
        facts.bytes += inner.bytes;
    }
    ++facts.depth;
    return facts;
}

// One line per element, enough to tell two trees apart.
void describe(const XmlElement& element, std::string& out) {
    out += "{" + element.ns + "}" + element.name;
    for (const webdav::XmlAttribute& attribute : element.attributes)
        out += " {" + attribute.ns + "}" + attribute.name + "=" + attribute.value;
    out += " text=" + element.text + "\n";
    for (const XmlElement& child : element.children) describe(child, out);
    out += "end\n";
}

bool refused(const std::string& document) {
    XmlElement root;
    std::string error;
    if (webdav::parseXml(document, root, error)) return false;
    FUZZ_CHECK(!error.empty());
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view document = fuzz::asText(data, size);
    XmlElement root;
    std::string error;
    if (!webdav::parseXml(document, root, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }

    const TreeFacts facts = examine(root);
    FUZZ_CHECK(facts.depth >= 1 && facts.depth <= webdav::maxXmlDepth);
    // Re-encoding to UTF-8 at most doubles a byte (Latin-1); an entity would grow far more.
    FUZZ_CHECK(facts.bytes <= 2 * document.size());

    // Parsing again over the filled tree starts afresh.
    std::string first;
    describe(root, first);
    FUZZ_CHECK(webdav::parseXml(document, root, error));
    std::string second;
    describe(root, second);
    FUZZ_CHECK(first == second);

    FUZZ_CHECK(refused("<!DOCTYPE r>" + std::string(document)));
    const std::size_t extra = webdav::maxXmlDepth - facts.depth + 1;
    std::string wrapped;
    for (std::size_t i = 0; i < extra; ++i) wrapped += "<w>";
    wrapped += document;
    for (std::size_t i = 0; i < extra; ++i) wrapped += "</w>";
    FUZZ_CHECK(refused(wrapped));
    return 0;
}
