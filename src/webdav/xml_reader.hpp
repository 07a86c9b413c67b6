#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Request bodies of WebDAV methods, read into a small tree. Namespaces are resolved; a
// document type declaration, entities beyond the predefined five, and undeclaring a prefix
// (xmlns:p="") are refused, so no body can expand itself or reach outside.
namespace nimb::webdav {

struct XmlAttribute {
    std::string ns;  // namespace URI; empty for none
    std::string name;
    std::string value;
};

struct XmlElement {
    std::string ns;  // namespace URI; empty for none
    std::string name;
    std::vector<XmlAttribute> attributes;
    std::vector<XmlElement> children;
    std::string text;  // character data directly inside, concatenated

    bool is(std::string_view uri, std::string_view local) const {
        return ns == uri && name == local;
    }
    // The first child with that name, or null.
    const XmlElement* child(std::string_view uri, std::string_view local) const;
};

inline constexpr std::string_view davNamespace = "DAV:";

// Deeper documents are refused: no WebDAV body needs more.
inline constexpr std::size_t maxXmlDepth = 64;

// Parses a whole document into `root`; false with a reason in `error` when it is not
// well-formed or uses what is refused above.
bool parseXml(std::string_view document, XmlElement& root, std::string& error);

}  // namespace nimb::webdav
