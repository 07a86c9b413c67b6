/*
 * Turns an upload's record into the text kept on disk and back. toText writes a header line and
 * then one escaped key=value line per field; fromText takes the fields in any order and gives
 * nullopt at the first thing that does not fit. ownerOf builds the string by which one owner's
 * uploads are told from another's.
 */
#include "tus/record.hpp"

#include <charconv>
#include <set>

#include "base/url_escape.hpp"
#include "forms/urlencoded.hpp"

namespace nimb::tus {

namespace {

constexpr std::string_view header = "nimb-upload 1";

// from_chars stops at the first character that does not belong to the number, so the end is
// compared too: "12x" would otherwise read as 12.
template <class Number>
bool readNumber(std::string_view text, Number& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

// The prefixes keep the two kinds apart: an account named "guest@x" becomes "account:guest@x" and
// cannot equal the guest at x.
std::string ownerOf(std::string_view user, std::string_view remoteIP) {
    return user.empty() ? "guest@" + std::string(remoteIP) : "account:" + std::string(user);
}

std::string toText(const UploadRecord& record) {
    std::string text(header);
    text += '\n';
    auto field = [&text](std::string_view key, std::string_view value) {
        text.append(key).append("=").append(escapeComponent(value)).append("\n");
    };
    field("owner", record.owner);
    field("user", record.user);
    field("folder", record.folder);
    field("name", record.name);
    field("length", std::to_string(record.length));
    field("offset", std::to_string(record.offset));
    field("expires", std::to_string(record.expiresMs));
    return text;
}

std::optional<UploadRecord> fromText(std::string_view text) {
    // The newline is tested as well, so that a first line "nimb-upload 10" does not pass for
    // "nimb-upload 1".
    if (!text.starts_with(header) || !text.substr(header.size()).starts_with('\n'))
        return std::nullopt;
    text.remove_prefix(header.size() + 1);
    UploadRecord record;
    std::set<std::string, std::less<>> seen;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, equals);
        auto value = forms::tryComponentUnescape(line.substr(equals + 1));
        if (!value || !seen.emplace(key).second) return std::nullopt;
        bool ok = true;
        if (key == "owner")
            record.owner = std::move(*value);
        else if (key == "user")
            record.user = std::move(*value);
        else if (key == "folder")
            record.folder = std::move(*value);
        else if (key == "name")
            record.name = std::move(*value);
        else if (key == "length")
            ok = readNumber(*value, record.length);
        else if (key == "offset")
            ok = readNumber(*value, record.offset);
        else if (key == "expires")
            ok = readNumber(*value, record.expiresMs);
        else
            ok = false;
        if (!ok) return std::nullopt;
    }
    // Unknown and repeated keys were refused above, so seven names seen means that each field was
    // given exactly once.
    if (seen.size() != 7 || record.offset > record.length) return std::nullopt;
    return record;
}

}  // namespace nimb::tus
