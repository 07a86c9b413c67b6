/*
 * Tells whether a content type is HTML or XML, ignoring letter case and any parameters after the
 * semicolon.
 */
#include "base/prelude.hpp"

#include "files/user_files.hpp"

#include "base/textops.hpp"

namespace nimb::files {

bool isMarkupType(std::string_view contentType) {
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    // The suffix test catches types such as image/svg+xml; a bare "+xml" does not count.
    return iequals(type, "text/html") || iequals(type, "application/xhtml+xml") ||
           iequals(type, "text/xml") || iequals(type, "application/xml") ||
           iequals(type, "text/xsl") ||
           (type.size() > 4 && iequals(type.substr(type.size() - 4), "+xml"));
}

}  // namespace nimb::files
