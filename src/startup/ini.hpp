#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small INI reader: text in, sections of keys out. Pure; reads no file.
//
// The format:
// - Lines end at "\n", "\r\n" or a lone "\r". A UTF-8 byte order mark at the start is skipped.
// - Blank lines are skipped; a line whose first non-blank character is "#" or ";" is a comment.
// - "[name]" opens a section; blanks around the name are dropped, and a comment may follow
//   the "]". Section and key names are matched without regard to ASCII letter case. Keys
//   before the first header, and keys of any section named "default", form the default
//   section (name ""). A section that appears twice is one section.
// - A key line is a name, the first "=" or ":" of the line, then the value; blanks around
//   name and value are dropped. Later "=" and ":" belong to the value.
// - A key line whose last non-blank character is a backslash continues: the backslash is
//   dropped and the next line, without its surrounding blanks, is appended. The joining
//   comes first, so quotes may span the joined lines and a comment runs to the end of the
//   joined text. A backslash on the last line of the text is dropped. To end a value with a
//   backslash, quote it.
// - A value wrapped in double quotes, single quotes or back quotes, with nothing after the
//   closing quote but blanks or a comment, is the text between the quotes, kept as it is.
//   Any other value ends at its first "#" or ";" (an inline comment), blanks before it
//   dropped; so an unterminated quote, or a quoted part followed by more text, is read as
//   an unquoted value with its quote characters kept.
// - A key that appears more than once keeps all its values in file order.
// - Any other line (a name without "=" or ":", an empty name, "[]", "[name" without "]",
//   text after "]" that is not a comment) and any NUL byte make the whole text invalid.
namespace nimb::startup {

// The keys of one section, by lower-cased name, each with its values in file order.
class IniSection {
  public:
    using Entries = std::map<std::string, std::vector<std::string>, std::less<>>;

    void add(std::string key, std::string value);
    // All values of the key; empty when it is absent.
    const std::vector<std::string>& all(std::string_view key) const;
    // The first value of the key; "" when it is absent.
    const std::string& first(std::string_view key) const;
    const Entries& entries() const { return entries_; }

  private:
    Entries entries_;
};

struct IniDocument {
    // By lower-cased name; the default section is "".
    std::map<std::string, IniSection, std::less<>> sections;

    // The named section (any letter case, "default" for the default one); an empty one when
    // the text has no such section.
    const IniSection& section(std::string_view name) const;
    const IniSection& defaults() const { return section(""); }
};

struct IniError {
    std::size_t line = 0;  // 1-based
    std::string reason;
};

// The document, or nothing with `error` saying which line is at fault.
std::optional<IniDocument> parseIni(std::string_view text, IniError& error);

}  // namespace nimb::startup
