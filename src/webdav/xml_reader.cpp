/*
 * Turns an XML document into a tree of XmlElement nodes from expat's callbacks. parseXml registers
 * the static functions of a TreeBuilder, which reach the builder through expat's user data, and
 * feeds the document in one call. The builder keeps a stack of the elements still open: a start
 * adds a node and pushes it, text goes to the top, an end pops. A refusal stops expat and leaves
 * its reason in the builder, where parseXml looks before asking expat for an error.
 */
#include "webdav/xml_reader.hpp"

#include <expat.h>

#include <memory>

namespace nimb::webdav {

namespace {

constexpr char nsSeparator = ' ';

// Expat reports "uri<sep>local", or "local" alone without a namespace.
void splitName(const XML_Char* raw, std::string& ns, std::string& name) {
    // A local name cannot hold a space, so the last separator is the boundary: "DAV: prop" gives
    // "DAV:" and "prop".
    std::string_view full(raw);
    const auto separator = full.rfind(nsSeparator);
    if (separator == std::string_view::npos) {
        ns.clear();
        name.assign(full);
    } else {
        ns.assign(full.substr(0, separator));
        name.assign(full.substr(separator + 1));
    }
}

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

class TreeBuilder {
  public:
    TreeBuilder(XML_Parser parser, XmlElement& root) : parser_(parser), root_(root) {}

    std::string refusal;

    static void XMLCALL start(void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<TreeBuilder*>(self)->onStart(name, attributes);
    }
    static void XMLCALL end(void* self, const XML_Char*) {
        auto& builder = *static_cast<TreeBuilder*>(self);
        // After XML_StopParser expat may still deliver an end call, as for an empty element whose
        // start was refused, so calls and stack need not balance then.
        if (!builder.open_.empty()) builder.open_.pop_back();
    }
    static void XMLCALL text(void* self, const XML_Char* data, int length) {
        auto& builder = *static_cast<TreeBuilder*>(self);
        // Expat may split one run of text over several calls, and `data` has no terminating null,
        // hence the append by length.
        if (!builder.open_.empty())
            builder.open_.back()->text.append(data, static_cast<std::size_t>(length));
    }
    static void XMLCALL doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                int) {
        static_cast<TreeBuilder*>(self)->refuse("document type declarations are not accepted");
    }
    static void XMLCALL entity(void* self, const XML_Char*, int, const XML_Char*, int,
                               const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
        static_cast<TreeBuilder*>(self)->refuse("entity declarations are not accepted");
    }
    static int XMLCALL externalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                      const XML_Char*) {
        return XML_STATUS_ERROR;
    }

  private:
    void refuse(const char* why) {
        // The first reason wins. XML_FALSE makes the stop final, so XML_Parse reports failure.
        if (refusal.empty()) refusal = why;
        XML_StopParser(parser_, XML_FALSE);
    }

    void onStart(const XML_Char* name, const XML_Char** attributes) {
        // Checked before the push: the root arrives at size 0, so 64 levels pass and the 65th is
        // refused.
        if (open_.size() >= maxXmlDepth) {
            refuse("the document is nested too deeply");
            return;
        }
        XmlElement* element = nullptr;
        if (open_.empty()) {
            element = &root_;
        } else {
            element = &open_.back()->children.emplace_back();
        }
        splitName(name, element->ns, element->name);
        // Expat passes names and values alternately, ended by a null name, hence the step of two.
        for (const XML_Char** at = attributes; at[0] != nullptr; at += 2) {
            XmlAttribute& attribute = element->attributes.emplace_back();
            splitName(at[0], attribute.ns, attribute.name);
            attribute.value = at[1];
        }
        open_.push_back(element);
    }

    XML_Parser parser_;
    XmlElement& root_;
    std::vector<XmlElement*> open_;  // pointers stay valid: only the last child grows
};

}  // namespace

const XmlElement* XmlElement::child(std::string_view uri, std::string_view local) const {
    for (const XmlElement& element : children)
        if (element.is(uri, local)) return &element;
    return nullptr;
}

bool parseXml(std::string_view document, XmlElement& root, std::string& error) {
    // Drops whatever the caller's element held; after a failure it may contain the part read so
    // far.
    root = XmlElement();
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
        XML_ParserCreateNS(nullptr, nsSeparator));
    if (!parser) {
        error = "out of memory";
        return false;
    }
    TreeBuilder builder(parser.get(), root);
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), TreeBuilder::start, TreeBuilder::end);
    XML_SetCharacterDataHandler(parser.get(), TreeBuilder::text);
    XML_SetStartDoctypeDeclHandler(parser.get(), TreeBuilder::doctype);
    XML_SetEntityDeclHandler(parser.get(), TreeBuilder::entity);
    XML_SetExternalEntityRefHandler(parser.get(), TreeBuilder::externalEntity);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // XML_TRUE marks this as the last piece, so an empty or truncated document is an error.
    const auto status =
        XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE);
    // Asked first, since expat itself would only say that parsing was aborted.
    if (!builder.refusal.empty()) {
        error = builder.refusal;
        return false;
    }
    if (status != XML_STATUS_OK) {
        error = XML_ErrorString(XML_GetErrorCode(parser.get()));
        return false;
    }
    return true;
}

}  // namespace nimb::webdav
