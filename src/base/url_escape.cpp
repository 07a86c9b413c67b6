/*
 * Percent-encodes text through one shared loop; each public function only picks the set of bytes
 * to keep and how a space is written. Input must be unescaped text: '%' is in none of the sets, so
 * "%20" would become "%2520".
 */
#include "base/url_escape.hpp"

namespace nimb {

namespace {

bool isUnreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// '?' and '#' are absent because they would end the path.
bool keptInPath(char c) {
    return isUnreserved(c) || c == '/' || c == '!' || c == '$' || c == '&' || c == '\'' ||
           c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=' ||
           c == ':' || c == '@';
}

bool keptInComponent(char c) {
    return isUnreserved(c) || c == '!' || c == '\'' || c == '(' || c == ')' || c == '*';
}

enum class Space { escaped, asPlus };

template <class Kept>
void appendEscaped(std::string& out, std::string_view text, Kept kept, Space space) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    for (const char c : text) {
        if (kept(c)) {
            out.push_back(c);
        } else if (c == ' ' && space == Space::asPlus) {
            out.push_back('+');
        } else {
            // Where char is signed, bytes from 0x80 up are negative and would index before the
            // table. As unsigned, 0xE9 gives digits 14 and 9, so "%E9".
            const auto byte = static_cast<unsigned char>(c);
            const char escaped[] = {'%', hexDigits[byte >> 4], hexDigits[byte & 15]};
            // The array has no terminating zero, so its size is exactly the three characters.
            out.append(escaped, sizeof escaped);
        }
    }
}

}  // namespace

std::string escapePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    appendPathEscaped(out, path);
    return out;
}

void appendPathEscaped(std::string& out, std::string_view path) {
    appendEscaped(out, path, keptInPath, Space::escaped);
}

void appendQueryValueEscaped(std::string& out, std::string_view value) {
    // A literal '+' is not unreserved and becomes %2B, so it cannot be confused with a space.
    appendEscaped(out, value, isUnreserved, Space::asPlus);
}

std::string escapeComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text, keptInComponent, Space::escaped);
    return out;
}

void appendUnreservedEscaped(std::string& out, std::string_view text) {
    appendEscaped(out, text, isUnreserved, Space::escaped);
}

}  // namespace nimb
