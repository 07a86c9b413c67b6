#pragma once
#include "base/prelude.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "web/template_syntax.hpp"

namespace nimb::web {

// The HTML engine: each placeholder is escaped for where it stands in the page, found once
// when the template is read:
// - HTML text: markupEscaped (base/), except values marked as our own markup, inserted unchanged;
// - a quoted attribute value: markupEscaped; in a URL attribute (href, src, action ...)
//   escapeUrlAttribute at the start of the value, escapeUrlPartAttribute later in it;
// - a quoted string of an inline script: escapeJsString;
// - a JSON data block (a script whose type is "application/json"): escapeJsonData, over a
//   value marked as JSON of our own as it is, over any other value as a JSON string.
// Any other place (a tag name, an unquoted value, an event or style attribute, script code
// outside a string, a style sheet) is refused when the template is read, as is a
// conditional whose body ends in another place than it began. HTML comments and the
// comments of inline scripts are left out of the answer.
class HtmlTemplate {
  public:
    // Throws std::invalid_argument for a template that cannot be escaped safely.
    explicit HtmlTemplate(std::string_view text);

    // Writes the page piece by piece: literal text of the template, then each value.
    using Sink = std::function<void(std::string_view)>;
    void execute(const TemplateValues& values, const Sink& out) const;

    // How one placeholder is written; `dropped` for one inside a comment.
    enum class Escape {
        dropped,
        html,
        attribute,
        urlAttribute,
        urlPartAttribute,
        jsString,
        jsonData
    };
    struct Piece {
        enum class Kind { text, value, conditional };
        Kind kind = Kind::text;
        std::string text;  // text: the literal; value, conditional: the name
        Escape escape = Escape::dropped;
        std::vector<Piece> children;
    };

  private:
    std::vector<Piece> pieces_;
};

}  // namespace nimb::web
