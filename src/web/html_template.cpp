/*
 * Compiles a template into pieces and writes them out with values filled in, each value escaped
 * for the place where it stands. The constructor has compile walk the parsed nodes in document
 * order with one Scanner, which follows the page's syntax through the text and picks the escaping
 * at each placeholder. A placeholder in a place with no suitable escaping throws there, before any
 * page is written. execute then needs no scanning: run goes through the finished pieces and hands
 * text and escaped values to the sink.
 */
#include "base/prelude.hpp"

#include "web/html_template.hpp"

#include <array>
#include <stdexcept>

#include "base/json_string.hpp"
#include "base/markup_escape.hpp"
#include "web/escapers.hpp"

namespace nimb::web {

namespace {

using Escape = HtmlTemplate::Escape;
using Piece = HtmlTemplate::Piece;

// The place in the page that the scanner has reached. A tag leads from text through tagName and
// inTag, with a round through the attribute states for each attribute, and endOfTag then chooses
// between text, rawText, dataBlock and script. The script states go back to script when their
// construct ends, and to text at the element's end tag.
enum class State {
    text,
    htmlComment,
    tagName,
    inTag,
    attributeName,
    afterAttributeName,
    beforeValue,
    quotedValue,
    unquotedValue,
    rawText,    // the body of a style, title or textarea element
    dataBlock,  // the body of a <script type="application/json">
    script,
    scriptString,
    scriptRegex,
    scriptLineComment,
    scriptBlockComment,
};

// What the scanner remembers between two characters and also between two text nodes, since a
// placeholder may interrupt a tag or a string halfway. Assigning a fresh Context is how a new
// element starts without leftovers of the one before.
struct Context {
    State state = State::text;
    char quote = 0;             // quotedValue, scriptString
    bool closingTag = false;    // tagName, inTag
    // Kept through the script and data block states too, where atEndTag compares the end tag with
    // it.
    std::string tag;            // tagName, inTag, rawText: the element's name
    std::string attribute;      // the attribute being read
    bool valueStarted = false;  // quotedValue: something precedes a placeholder
    bool schemeOpen = false;    // quotedValue: a URL began with a value, no '/', '?', '#' yet
    char lastCode = '(';        // script: the last character of code, to tell '/' apart
    bool inClass = false;       // scriptRegex: inside [...]
    // inTag of a script: its type attributes, and the value written for them; a value filled
    // in there makes the type unknown.
    int typeAttributes = 0;
    // Collected in lower case from quoted and unquoted values alike, so the comparison in
    // isDataBlock ignores case.
    std::string scriptType;
    bool typeFromValue = false;

    bool inScriptType() const { return tag == "script" && !closingTag && attribute == "type"; }

    // Only a script whose one type is JSON holds data rather than code.
    bool isDataBlock() const {
        // With two type attributes scriptType would hold both values run together, so the count
        // has to be exactly one. In any doubt the body is read as code, where the rules for
        // placeholders are stricter.
        return typeAttributes == 1 && !typeFromValue && scriptType == "application/json";
    }

    // Where a conditional must end: the same place as it began.
    bool samePlaceAs(const Context& other) const {
        // The text after a conditional is scanned only once, so its escaping has to hold whether
        // or not the body is written. A body that opens a quote without closing it changes state
        // and quote, and is refused.
        return state == other.state && quote == other.quote && tag == other.tag &&
               attribute == other.attribute;
    }
};

std::string jsonString(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Script code uses the same set, so that blanks do not replace lastCode.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only text is lowered, so prefix must be in lower case already; the tag names passed in are, as
// the scanner lowers them while reading.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != prefix[i]) return false;
    return true;
}

// Expects a name in lower case. In an attribute listed here a value goes through the URL escaping;
// other names get plain attribute escaping or are refused by attributeEscape.
bool isUrlAttribute(std::string_view name) {
    static constexpr std::array<std::string_view, 12> names = {
        "href",       "src",      "action", "formaction", "cite",     "poster",
        "background", "longdesc", "usemap", "data",       "codebase", "manifest"};
    for (std::string_view known : names)
        if (name == known) return true;
    return false;
}

// A '/' after these (or at the start) begins a regular expression, else it divides.
bool regexMayFollow(char lastCode) {
    // After "a =" the last code character is '=', so a slash begins a regular expression; after
    // "a" or a closing parenthesis it divides.
    return std::string_view("(,=:[!&|?{};~+-*%<>^").find(lastCode) != std::string_view::npos;
}

// Reads template text, keeping the place in the page, and writes what the answer holds.
class Scanner {
  public:
    // Public because compile copies it to compare the places before and after a conditional.
    Context context;

    std::string scan(std::string_view text) {
        std::string out;
        // step returns the index to go on from. It may return the same index when it has only
        // changed the state, so that the character is read again under the new one; the states are
        // arranged so that a later step then moves on. A mark of several characters is recognized
        // only within one text node, as the view ends at the placeholder.
        std::size_t i = 0;
        while (i < text.size()) i = step(text, i, out);
        return out;
    }

    // Must be called once for each placeholder, after the text before it has been scanned, because
    // it also records in the context that a value was put there. Values in comments are accepted
    // but dropped, as the comments themselves are. Script code, regular expressions, raw text,
    // unquoted values and the inside of a tag all end in the exception.
    Escape escapeHere(std::string_view name) {
        switch (context.state) {
            case State::text:
                return Escape::html;
            case State::htmlComment:
            case State::scriptLineComment:
            case State::scriptBlockComment:
                return Escape::dropped;
            case State::quotedValue:
                if (context.inScriptType()) context.typeFromValue = true;
                return attributeEscape(name);
            case State::dataBlock:
                return Escape::jsonData;
            case State::scriptString:
                // In a backtick string a dollar sign with a brace starts an expression, and
                // escapeJsString leaves both as they are, so such strings take no values.
                if (context.quote != '`') return Escape::jsString;
                break;
            default:
                break;
        }
        throw std::invalid_argument("template: {{" + std::string(name) +
                                    "}} stands where no escaping keeps it a value");
    }

  private:
    Escape attributeEscape(std::string_view name) {
        const std::string& attribute = context.attribute;
        // These attributes hold code, style rules or a list of URLs, for which none of the
        // escapings here is made.
        if (attribute.starts_with("on") || attribute == "style" || attribute == "srcset")
            throw std::invalid_argument("template: {{" + std::string(name) + "}} in the " +
                                        attribute + " attribute");
        if (!isUrlAttribute(attribute)) return Escape::attribute;
        // Only the value that begins a URL can choose its scheme. In "{{a}}/{{b}}" the first gets
        // the scheme check and the second is encoded as a part; in "/x/{{a}}" the text before has
        // already set valueStarted. In "{{a}}{{b}}" a colon in the second is percent-encoded, so
        // it cannot complete a scheme.
        const bool atStart = !context.valueStarted;
        context.valueStarted = true;
        if (atStart) context.schemeOpen = true;
        return atStart ? Escape::urlAttribute : Escape::urlPartAttribute;
    }

    // The end tag of the raw element or script being read.
    bool atEndTag(std::string_view rest) const {
        // The script states test this before anything else, because a browser ends a script at its
        // end tag even inside a string or a comment.
        return rest.starts_with("</") && startsWithNoCase(rest.substr(2), context.tag);
    }

    // Hands the index back unchanged, so that a caller can reset the context and return in one
    // statement.
    std::size_t enterText(std::size_t i) {
        context = Context{};
        return i;
    }

    std::size_t step(std::string_view text, std::size_t i, std::string& out) {
        const std::string_view rest = text.substr(i);
        const char c = text[i];
        Context& at = context;
        switch (at.state) {
            case State::text:
                // Neither the marks nor the body of a comment are written, so the text on both
                // sides joins up.
                if (rest.starts_with("<!--")) {
                    at.state = State::htmlComment;
                    return i + 4;
                }
                // A less-than sign before anything but a letter or a slash is ordinary text, as in
                // "a < b".
                if (c == '<' && rest.size() > 1 && (isAsciiLetter(rest[1]) || rest[1] == '/')) {
                    at.state = State::tagName;
                    at.closingTag = rest[1] == '/';
                    at.tag.clear();
                    out += rest.substr(0, at.closingTag ? 2 : 1);
                    return i + (at.closingTag ? 2 : 1);
                }
                out += c;
                return i + 1;
            case State::htmlComment:
                if (rest.starts_with("-->")) return enterText(i + 3);
                return i + 1;
            case State::tagName:
                if (isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-') {
                    at.tag += lower(c);
                    out += c;
                    return i + 1;
                }
                at.state = State::inTag;
                // The character is not written here; inTag reads it again and decides whether it
                // ends the tag.
                return i;
            case State::inTag:
                out += c;
                if (c == '>') return endOfTag(i + 1);
                if (!isSpace(c) && c != '/') {
                    at.state = State::attributeName;
                    at.attribute.assign(1, lower(c));
                }
                return i + 1;
            case State::attributeName:
                if (c == '=' || isSpace(c) || c == '>' || c == '/') {
                    // Counted at the end of the name, so a type attribute without a value counts
                    // as well.
                    if (at.inScriptType()) ++at.typeAttributes;
                    at.state = c == '=' ? State::beforeValue : State::afterAttributeName;
                    if (c == '=') out += c;
                    // Only the equals sign is consumed here. Blanks, slashes and the end of the
                    // tag are left for the next state, which would otherwise miss them.
                    return c == '=' ? i + 1 : i;
                }
                at.attribute += lower(c);
                out += c;
                return i + 1;
            case State::afterAttributeName:
                if (isSpace(c)) {
                    out += c;
                    return i + 1;
                }
                if (c == '=') {
                    out += c;
                    at.state = State::beforeValue;
                    return i + 1;
                }
                at.state = State::inTag;
                return i;
            case State::beforeValue:
                if (isSpace(c)) {
                    out += c;
                    return i + 1;
                }
                if (c == '"' || c == '\'') {
                    out += c;
                    at.state = State::quotedValue;
                    at.quote = c;
                    at.valueStarted = false;
                    return i + 1;
                }
                // A tag that ends right after the equals sign has an empty value; inTag then
                // handles its end.
                at.state = c == '>' ? State::inTag : State::unquotedValue;
                return i;
            case State::quotedValue:
                out += c;
                if (c == at.quote) {
                    at.state = State::inTag;
                    at.quote = 0;
                    at.schemeOpen = false;
                } else {
                    if (at.inScriptType()) at.scriptType += lower(c);
                    // Set by literal text, so that a later placeholder in the same value is
                    // treated as a part of the URL and not as its beginning.
                    at.valueStarted = true;
                    // The scheme filter saw only the value: text after it must not make one.
                    if (at.schemeOpen && c == ':')
                        throw std::invalid_argument("template: a colon after a URL's value");
                    // Past one of these characters a colon no longer belongs to a scheme:
                    // "{{a}}/x:y" is accepted, while "{{a}}x:y" throws above.
                    if (c == '/' || c == '?' || c == '#') at.schemeOpen = false;
                }
                return i + 1;
            case State::unquotedValue:
                if (isSpace(c) || c == '>') {
                    at.state = State::inTag;
                    return i;
                }
                if (at.inScriptType()) at.scriptType += lower(c);
                out += c;
                return i + 1;
            case State::rawText:
            case State::dataBlock:
                // The end tag is not consumed; the text state reads it as an ordinary closing tag.
                if (atEndTag(rest)) return enterText(i);
                out += c;
                return i + 1;
            case State::script:
                return stepScript(rest, i, out);
            case State::scriptString:
                if (atEndTag(rest)) return enterText(i);
                out += c;
                // The escaped character is copied along with its backslash, so an escaped quote
                // does not end the string.
                if (c == '\\' && rest.size() > 1) {
                    out += rest[1];
                    return i + 2;
                }
                if (c == at.quote) {
                    at.state = State::script;
                    at.quote = 0;
                    at.lastCode = 'a';  // a value: a '/' after it divides
                }
                return i + 1;
            case State::scriptRegex:
                if (atEndTag(rest)) return enterText(i);
                out += c;
                if (c == '\\' && rest.size() > 1) {
                    out += rest[1];
                    return i + 2;
                }
                if (c == '[') at.inClass = true;
                if (c == ']') at.inClass = false;
                // A slash inside brackets is an ordinary character, as in /[/]/. The line break is
                // a stop for text that was no regular expression, since such a literal cannot span
                // lines.
                if ((c == '/' && !at.inClass) || c == '\n') {
                    at.state = State::script;
                    at.lastCode = 'a';
                }
                return i + 1;
            case State::scriptLineComment:
                if (atEndTag(rest)) return enterText(i);
                if (c == '\n') {
                    // The line break is kept although the comment goes, because it may be what
                    // ends a statement.
                    out += c;
                    at.state = State::script;
                }
                return i + 1;
            case State::scriptBlockComment:
                if (atEndTag(rest)) return enterText(i);
                if (rest.starts_with("*/")) {
                    out += ' ';  // keeps the tokens on either side apart
                    at.state = State::script;
                    return i + 2;
                }
                return i + 1;
        }
        return i + 1;
    }

    std::size_t endOfTag(std::size_t next) {
        Context& at = context;
        if (at.closingTag) return enterText(next);
        // Copied, like the data block answer below, because assigning a new Context clears what
        // both are read from.
        const std::string tag = at.tag;
        if (tag == "script") {
            const bool data = at.isDataBlock();
            at = Context{};
            at.state = data ? State::dataBlock : State::script;
            // Set again after the reset, since atEndTag needs the name to find the end of the
            // body.
            at.tag = tag;
        } else if (tag == "style" || tag == "title" || tag == "textarea") {
            at = Context{};
            at.state = State::rawText;
            at.tag = tag;
        } else {
            enterText(next);
        }
        return next;
    }

    std::size_t stepScript(std::string_view rest, std::size_t i, std::string& out) {
        Context& at = context;
        const char c = rest[0];
        if (atEndTag(rest)) return enterText(i);
        // Comments are tested before the regular expression, as two slashes never form an empty
        // one. lastCode is left alone, so a slash after the comment is judged by the code before
        // it.
        if (rest.starts_with("//")) {
            at.state = State::scriptLineComment;
            return i + 2;
        }
        if (rest.starts_with("/*")) {
            at.state = State::scriptBlockComment;
            return i + 2;
        }
        out += c;
        if (c == '\'' || c == '"' || c == '`') {
            at.state = State::scriptString;
            at.quote = c;
        } else if (c == '/' && regexMayFollow(at.lastCode)) {
            at.state = State::scriptRegex;
            at.inClass = false;
        } else if (!isSpace(c)) {
            // A slash that divides ends up here as well and is recorded like other code.
            at.lastCode = c;
        }
        return i + 1;
    }
};

// The recursion into a conditional shares the scanner, so the nodes must be visited in document
// order. In a piece, text holds the literal text, the name of the value or the name of the
// condition, depending on its kind.
std::vector<Piece> compile(const std::vector<TemplateNode>& nodes, Scanner& scanner) {
    std::vector<Piece> pieces;
    for (const TemplateNode& node : nodes) {
        switch (node.kind) {
            case TemplateNode::Kind::text: {
                std::string kept = scanner.scan(node.text);
                // Text that consisted only of comments leaves no piece behind.
                if (!kept.empty()) pieces.push_back({Piece::Kind::text, std::move(kept), {}, {}});
                break;
            }
            case TemplateNode::Kind::value:
                pieces.push_back(
                    {Piece::Kind::value, node.text, scanner.escapeHere(node.text), {}});
                break;
            case TemplateNode::Kind::conditional: {
                const Context before = scanner.context;
                std::vector<Piece> body = compile(node.children, scanner);
                if (!scanner.context.samePlaceAs(before))
                    throw std::invalid_argument("template: {{#if " + node.text +
                                                "}} ends in another place than it begins");
                pieces.push_back({Piece::Kind::conditional, node.text, {}, std::move(body)});
                break;
            }
        }
    }
    return pieces;
}

// The kind of a value counts in two places only: html goes unescaped into page text, and json goes
// into a data block as a document, not as a quoted string. In an attribute even an html value is
// escaped.
std::string escaped(const TemplateValue& value, Escape escape) {
    switch (escape) {
        case Escape::dropped:
            return {};
        case Escape::html:
            return value.kind == TemplateValue::Kind::html ? value.text : markupEscaped(value.text);
        case Escape::attribute:
            return markupEscaped(value.text);
        case Escape::urlAttribute:
            return escapeUrlAttribute(value.text);
        case Escape::urlPartAttribute:
            return escapeUrlPartAttribute(value.text);
        case Escape::jsString:
            return escapeJsString(value.text);
        case Escape::jsonData:
            // escapeJsonData runs in both cases, so a ready JSON document cannot end the data
            // block either.
            return escapeJsonData(value.kind == TemplateValue::Kind::json ? value.text
                                                                          : jsonString(value.text));
    }
    return {};
}

void run(const std::vector<Piece>& pieces, const TemplateValues& values,
         const HtmlTemplate::Sink& out) {
    for (const Piece& piece : pieces) {
        switch (piece.kind) {
            case Piece::Kind::text:
                out(piece.text);
                break;
            case Piece::Kind::value:
                // A dropped value is not even looked up, and the sink gets no call for it.
                if (piece.escape != Escape::dropped)
                    out(escaped(valueOf(values, piece.text), piece.escape));
                break;
            case Piece::Kind::conditional:
                // The pieces inside were given their escaping at compile time, so skipping them
                // changes nothing for those that follow.
                if (valueOf(values, piece.text).truthy()) run(piece.children, values, out);
                break;
        }
    }
}

}  // namespace

HtmlTemplate::HtmlTemplate(std::string_view text) {
    // Needed only while compiling; the pieces carry all that execute uses.
    Scanner scanner;
    pieces_ = compile(parseTemplate(text), scanner);
}

void HtmlTemplate::execute(const TemplateValues& values, const Sink& out) const {
    // Changes nothing in the template, so one compiled object can be executed again with other
    // values.
    run(pieces_, values, out);
}

}  // namespace nimb::web
