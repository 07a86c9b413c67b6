#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>

#include "webdav/xml_reader.hpp"

// Pieces of the XML we answer with. "DAV:" is always the prefix "D", declared once on the
// root element; other namespaces are declared on the element that uses them, so no default
// namespace is ever in force and an unprefixed name means no namespace. Character data and
// attribute values go through appendMarkupEscaped (base/markup_escape.hpp).
namespace nimb::webdav {

// A property's name, as a client names it.
struct PropName {
    std::string ns;
    std::string name;
    bool operator==(const PropName&) const = default;
    auto operator<=>(const PropName&) const = default;
};

// <name ...>inner</name> for a property, with whatever declaration its namespace needs.
void appendElement(std::string& out, const PropName& prop, std::string_view inner);
// <name .../> for a property.
void appendEmptyElement(std::string& out, const PropName& prop);

// The content of `element` (text and child elements) as XML that stands on its own: every
// namespace it uses is declared where it is used.
std::string innerXml(const XmlElement& element);

inline constexpr std::string_view xmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

}  // namespace nimb::webdav
