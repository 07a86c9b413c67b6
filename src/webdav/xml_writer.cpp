#include "webdav/xml_writer.hpp"

#include "base/markup_escape.hpp"

namespace nimb::webdav {

namespace {

// The element's name as written: "D:" for DAV:, "p:" for another namespace.
void appendTagName(std::string& out, const PropName& prop) {
    if (prop.ns == davNamespace)
        out += "D:";
    else if (!prop.ns.empty())
        out += "p:";
    out += prop.name;
}

// Opens `prop`'s element, without the closing '>'.
void openTag(std::string& out, const PropName& prop) {
    out.push_back('<');
    appendTagName(out, prop);
    if (!prop.ns.empty() && prop.ns != davNamespace) {
        out += " xmlns:p=\"";
        appendMarkupEscaped(out, prop.ns);
        out.push_back('"');
    }
}

// Every element declares the prefix of its own namespace, so a value can be cut out and
// placed anywhere and still mean what it meant.
void appendTree(std::string& out, const XmlElement& element) {
    const std::string tag = element.ns.empty() ? element.name : "e:" + element.name;
    out.push_back('<');
    out += tag;
    if (!element.ns.empty()) {
        out += " xmlns:e=\"";
        appendMarkupEscaped(out, element.ns);
        out.push_back('"');
    }
    int index = 0;
    for (const XmlAttribute& attribute : element.attributes) {
        out.push_back(' ');
        if (!attribute.ns.empty()) {
            const std::string prefix = "a" + std::to_string(index++);
            out += "xmlns:" + prefix + "=\"";
            appendMarkupEscaped(out, attribute.ns);
            out += "\" " + prefix + ":";
        }
        out += attribute.name + "=\"";
        appendMarkupEscaped(out, attribute.value);
        out.push_back('"');
    }
    out.push_back('>');
    out += innerXml(element);
    out += "</" + tag + ">";
}

}  // namespace

void appendElement(std::string& out, const PropName& prop, std::string_view inner) {
    openTag(out, prop);
    out.push_back('>');
    out += inner;
    out += "</";
    appendTagName(out, prop);
    out.push_back('>');
}

void appendEmptyElement(std::string& out, const PropName& prop) {
    openTag(out, prop);
    out += "/>";
}

std::string innerXml(const XmlElement& element) {
    // Expat hands the text of mixed content joined; it is kept ahead of the children.
    std::string out = markupEscaped(element.text);
    for (const XmlElement& child : element.children) appendTree(out, child);
    return out;
}

}  // namespace nimb::webdav
